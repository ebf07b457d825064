#!/usr/bin/env bash
# Builds the benchmarks with Leptonica's baselines compiled in, so that
# they keep building; they are not run here (bench/run does that).
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap libleptonica-dev
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build/bench-ci -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVPRE32_WERROR=ON \
      -DKVPRE32_BUILD_TESTS=OFF -DKVPRE32_BUILD_BENCHMARKS=ON
grep -q "KVPRE32_HAVE_LEPTONICA" build/bench-ci/build.ninja || { echo "Leptonica baselines not configured" >&2; exit 1; }
cmake --build build/bench-ci -j "$jobs" --target kvpre32_bench
