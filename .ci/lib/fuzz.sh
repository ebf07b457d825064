#!/usr/bin/env bash
# Builds the fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it from the seed corpus in
# tests/fuzz/corpus/. Fails on any finding: a sanitizer report, a broken
# invariant, a leak or a slow input.
#   fuzz.sh BUILD_DIR SECONDS [EXTRA_COMPILER_FLAG...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
seconds=$2
shift 2
extra="$*"

flags="$extra -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags+=" -fsanitize-coverage-ignorelist=$PWD/tests/fuzz/plain_path.ignorelist"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=OFF -DKVPRE32_BUILD_FUZZER=ON \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra -fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="$extra -fsanitize=address,undefined" \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build" --target kvpre32_page_fuzzer

# New inputs go to a scratch corpus; the committed seeds are only read.
rm -rf "$build/corpus" "$build/artifacts"
mkdir -p "$build/corpus" "$build/artifacts"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/tests/fuzz/kvpre32_page_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/" "$build/corpus" tests/fuzz/corpus
