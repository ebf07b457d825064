#!/usr/bin/env bash
# The shared library, fast and plain builds, against the independent Python
# model in tests/independent on seeded random pages, and the allocation-failure
# rule with a malloc interposer in front of the real heap.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap python3
seed=${INDEPENDENT_SEED:-1}
for build in build/default build/plain; do
    library="$build/src/libKVPRE32.so"
    [ -f "$library" ] || { echo "independent: $library is missing (run scripts/check first)" >&2; exit 1; }
    echo "-- $library, seed $seed"
    python3 tests/independent/compare.py "$library" --pages 400 --seed "$seed"
    python3 tests/independent/compare.py "$library" --allocation-failures --pages 30 --seed "$seed"
done
