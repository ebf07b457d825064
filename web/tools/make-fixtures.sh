#!/usr/bin/env bash
# Writes the fixtures of the web package's tests into OUT (default
# build/web-fixtures) with the native build in BUILD (default build/default):
# random and stroke pages with the native answers (kvpre32_web_fixtures),
# and the bundled sample page in every format the page reads, with its
# native answers too.
#   web/tools/make-fixtures.sh [BUILD] [OUT]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
out=${2:-build/web-fixtures}
kvpre=$build/tools/kvpre/kvpre
generator=$build/web/native/kvpre32_web_fixtures
for tool in "$kvpre" "$generator"; do
    [ -x "$tool" ] || { echo "make-fixtures: $tool is missing (cmake --build $build)" >&2; exit 1; }
done
rm -rf "$out"
mkdir -p "$out"
sample=examples/sample-page.tif
# Class 2 changes nothing: these are the sample's pixels in other files.
"$kvpre" correct -q --class 2 "$sample" -o "$out/sample-page.pbm"
"$kvpre" correct -q --class 2 "$sample" -o "$out/sample-page.png"
for compression in g4 g3 packbits none; do
    "$kvpre" correct -q --class 2 --compression "$compression" "$sample" -o "$out/sample-page-$compression.tif"
done
printf 'not an image\n' > "$out/not-an-image.tif"
"$generator" "$out" --seed "${WEB_FIXTURE_SEED:-1}" --pages 60 --pbm sample-page "$out/sample-page.pbm"
echo "make-fixtures: $(ls "$out" | wc -l) files in $out"
