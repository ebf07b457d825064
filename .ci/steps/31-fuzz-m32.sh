#!/usr/bin/env bash
# The fuzz target built for 32-bit x86 (-m32), for half a minute: pointer
# arithmetic that stays harmless in a 64-bit address space can wrap around
# in a 32-bit one, and UndefinedBehaviorSanitizer reports it there.
set -euo pipefail
cd "$(dirname "$0")/../.."
# clang's runtime package holds the i386 libFuzzer and sanitizers; the
# 32-bit C++ runtime comes with g++-multilib.
scripts/bootstrap libclang-rt-14-dev g++-multilib
bash .ci/lib/fuzz.sh build/fuzz-m32 "${FUZZ_SECONDS:-30}" -m32
