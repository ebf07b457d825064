#!/usr/bin/env bash
# Renders sample-page.ps into sample-page.tif: an A5 page at 300 dpi,
# 1-bit, CCITT G4, as a fax or archive scanner would store it.
# Needs ghostscript (scripts/bootstrap ghostscript). The committed TIFF is
# the reference: a new run gives the same pixels (with the same ghostscript)
# but a new DateTime tag; another ghostscript may round a few pixels apart.
set -euo pipefail
cd "$(dirname "$0")"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=tiffg4 -r300 -g1750x2480 \
   -sOutputFile=sample-page.tif sample-page.ps
