#!/usr/bin/env bash
# The fuzz target built for 32-bit x86 (-m32), for half a minute: pointer
# arithmetic that stays harmless in a 64-bit address space can wrap around
# in a 32-bit one, and UndefinedBehaviorSanitizer reports it there.
set -euo pipefail
cd "$(dirname "$0")/../.."
# clang's runtime package holds the i386 libFuzzer and sanitizers; the
# 32-bit C++ runtime comes with g++-multilib.
scripts/bootstrap libclang-rt-14-dev g++-multilib

build=build/fuzz-m32
seconds=${FUZZ_SECONDS:-30}
flags="-m32 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=OFF -DKVPRE32_BUILD_FUZZER=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-m32 -fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-m32 -fsanitize=address,undefined" \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build" --target kvpre32_page_fuzzer

rm -rf "$build/corpus" "$build/artifacts"
mkdir -p "$build/corpus" "$build/artifacts"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/kvpre32_page_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$build/corpus" tests/fuzz/corpus
