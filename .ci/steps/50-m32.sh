#!/usr/bin/env bash
# The library and the whole test suite built for 32-bit x86 (-m32) and run:
# PageImage is seven 32-bit words there, and the classifier must round
# exactly as on x86-64. GoogleTest is built for that target from the
# sources Debian's googletest package installs in /usr/src/googletest.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap g++-multilib

build=build/m32
gtest_build=$build/googletest
gtest_prefix=$build/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$gtest_build" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_GMOCK=OFF \
        -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
        -DCMAKE_INSTALL_PREFIX="$PWD/$gtest_prefix" -DCMAKE_INSTALL_LIBDIR=lib
    cmake --build "$gtest_build"
    cmake --install "$gtest_build" > /dev/null
fi

# Only the library and its tests: no command-line host, no benchmarks.
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
    -DCMAKE_EXE_LINKER_FLAGS=-m32 -DCMAKE_SHARED_LINKER_FLAGS=-m32 \
    -DGTest_DIR="$PWD/$gtest_prefix/lib/cmake/GTest" \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build"
# Byte 4 of an ELF file is its class: 1 for 32-bit.
[ "$(od -An -tx1 -j4 -N1 "$build/src/libKVPRE32.so" | tr -d " ")" = 01 ] || { echo "m32: the library is not 32-bit" >&2; exit 1; }
ctest --test-dir "$build" --output-on-failure -j 2
