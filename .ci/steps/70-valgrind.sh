#!/usr/bin/env bash
# The whole test suite, the command-line host's included, built as the
# default preset builds it (no sanitizers, no benchmarks), run once under
# valgrind's memcheck. It checks the uninstrumented code that hosts
# actually load, and reads of uninitialised bytes, which AddressSanitizer
# does not look for. Any memcheck error or definite or possible leak fails
# the test it happens in.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap valgrind

build=build/valgrind
# CMake puts the "emulator" in front of every test command that runs one of
# the project's executables, the GoogleTest discovery included.
memcheck="valgrind;--tool=memcheck;--error-exitcode=1;--leak-check=full"
memcheck+=";--errors-for-leak-kinds=definite,possible;--quiet"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$memcheck" \
    -DKVPRE32_BUILD_BENCHMARKS=OFF
cmake --build "$build"
# The page layouts of the fast tests on smaller pages: full size they take
# over five minutes of processor time under memcheck.
KVPRE32_LIGHT_LAYOUTS=1 ctest --test-dir "$build" --output-on-failure -j 2 --timeout 600
