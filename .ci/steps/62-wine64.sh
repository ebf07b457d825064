#!/usr/bin/env bash
# The 64-bit KVPRE32.dll (x86_64-w64-mingw32): the same two undecorated
# exports, the same 40-byte record as x86-64 Linux, and the same classes
# and bytes, run under 64-bit Wine (.ci/lib/wine-host.sh).
# Time on 2 cores (taskset -c 0,1), Wine installed: 48 s after
# 61-wine32.sh (whose Linux reference it shares), about 100 s of CPU alone
# from clean build folders.
set -euo pipefail
exec bash "$(dirname "$0")/../lib/wine-host.sh" x86_64
