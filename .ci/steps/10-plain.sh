#!/usr/bin/env bash
# The whole test suite, golden hashes included, on a build that exports the
# plain reference path instead of the fast one. The build compiles the fast
# run statistics for the baseline instruction set only there, so that the
# differential tests also cover the portable kernels on machines where the
# default build picks the AVX2 ones.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVPRE32_WERROR=ON \
      -DKVPRE32_PLAIN_PATH=ON -DKVPRE32_BUILD_BENCHMARKS=OFF
cmake --build build/plain -j "$jobs"
ctest --test-dir build/plain --output-on-failure -j "$jobs"
