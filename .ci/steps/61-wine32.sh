#!/usr/bin/env bash
# The shipped 32-bit KVPRE32.dll run under 32-bit Wine by a C host and
# compared with the Linux library on 3,000 random pages and the sample
# page; the stack pointer checked across every call (.ci/lib/wine-host.sh).
# Time on 2 cores (taskset -c 0,1), Wine installed: 95 s from clean build
# folders (the Linux library, the DLL, the hosts, a fresh prefix, the
# pages), 18 s when 60-mingw.sh's DLL and the reference are built. Wine's
# installation adds about 55 s once.
set -euo pipefail
exec bash "$(dirname "$0")/../lib/wine-host.sh" i686
