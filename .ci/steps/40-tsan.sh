#!/usr/bin/env bash
# The library under ThreadSanitizer: ImageType and PreProcess on different
# pages from many threads at once (the concurrency test).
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
# Only the tests that call the library from several threads at once say
# anything under ThreadSanitizer; the rest of the suite runs in the other
# builds.
cmake --build "$build" --target kvpre32_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --test-dir "$build" --output-on-failure -R '^Concurrency\.'
