#!/usr/bin/env bash
# Fuzzes ImageType and PreProcess for about a minute (FUZZ_SECONDS).
set -euo pipefail
cd "$(dirname "$0")/../.."
# clang links libFuzzer and the sanitizers from its runtime package.
scripts/bootstrap libclang-rt-14-dev
bash .ci/lib/fuzz.sh build/fuzz "${FUZZ_SECONDS:-60}"
