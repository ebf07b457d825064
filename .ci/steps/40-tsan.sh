#!/usr/bin/env bash
# The library's test suite under ThreadSanitizer (no command-line host, no
# benchmarks), the concurrency test among it: ImageType and PreProcess on
# different pages from many threads at once.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap

build=build/tsan
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build"
# The page layouts of the fast tests on smaller pages (one thread; full size
# they take eight minutes of processor time under ThreadSanitizer).
KVPRE32_LIGHT_LAYOUTS=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$build" --output-on-failure -j 2
