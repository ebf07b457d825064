#!/usr/bin/env bash
# The library's own test suite cross-built for 32-bit Windows and run
# under Wine (the C host of the suite runs against the shipped DLL in
# 61-wine32.sh and 62-wine64.sh). It needs the posix flavour of MinGW-w64: GCC 12's win32
# flavour has no std::thread or std::mutex, which the concurrency test and
# GoogleTest use. GoogleTest is built for that target from Debian's
# /usr/src/googletest; everything is linked statically, so the programs
# need no MinGW runtime DLL. Not run here:
#   - kvpre_tool_tests, kvpre_command_tests: the kvpre command needs libtiff
#     and libpng, which Debian does not ship for MinGW;
#   - dlopen_test and ExportedSymbols: they read the ELF library (dlopen,
#     the dynamic symbol table); the DLL's tables are read by 60-mingw.sh
#     and 62-wine64.sh, and LoadLibraryA / GetProcAddress are 61-wine32.sh.
# Time on 2 cores (taskset -c 0,1, clean build folder, Wine installed): 3 min.
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/wine.sh
scripts/bootstrap g++-mingw-w64-i686-posix binutils-mingw-w64-i686
wine_install

build=build/wine-suite
toolchain="-DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/toolchain-mingw-i686.cmake -DKVPRE32_MINGW_FLAVOUR=posix"
gtest_prefix=$build/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja $toolchain \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
        -DCMAKE_INSTALL_PREFIX="$PWD/$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib > /dev/null
    cmake --build "$build/googletest"
    cmake --install "$build/googletest" > /dev/null
fi

# GoogleTest lists a program's tests by running it after the link: under Wine.
wine_prefix "$build" win32
cmake -S . -B "$build" -G Ninja $toolchain -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
    -DCMAKE_BUILD_TYPE=Release -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=ON \
    -DCMAKE_EXE_LINKER_FLAGS=-static \
    -DGTest_DIR="$PWD/$gtest_prefix/lib/cmake/GTest" \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > /dev/null
cmake --build "$build" --target kvpre32_tests kvpre32_fast_tests

# Each program run once, all its tests in one Wine process (ctest would
# start Wine once per test). The layout tests at their full size: about
# 25 s under Wine, 9 s with KVPRE32_LIGHT_LAYOUTS=1.
# A program that hangs is stopped after five minutes and started once more.
# Seen once: the suite's first run in a freshly booted prefix stopped in the
# concurrency test with its only two threads waiting on the wineserver, no
# worker thread left, while the prefix's services were starting; the test
# alone then passed 40 runs of 40.
run_once() { timeout 300 wine "$1" > "$2" 2>&1; }
status=0
for program in tests/kvpre32_tests tests/fast/kvpre32_fast_tests; do
    echo "wine-suite: ${program##*/}"
    exe=$build/$program.exe
    log=$build/${program##*/}.log
    run_once "$exe" "$log" || {
        code=$?
        if [ $code -eq 124 ]; then
            echo "wine-suite: ${program##*/} hung under Wine; starting it again" >&2
            wineserver -k 2>/dev/null || true
            run_once "$exe" "$log" || status=1
        else
            status=1
        fi
    }
    tail -n 3 "$log"
done
[ $status -eq 0 ] || { grep -h -B2 -A10 "FAILED\|failed:" "$build"/*.log | head -n 80 >&2; exit 1; }
echo "wine-suite: the suite passes under Wine"
