#!/usr/bin/env bash
# The README's first command as a newcomer runs it: scripts/sample on a
# clean build folder must build kvpre alone, correct the bundled page,
# stay quiet about the build, and name a kvpre that runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
rm -rf build/sample out
output=$(scripts/sample 2>&1)
echo "$output"
fail() { echo "sample: $*" >&2; exit 1; }
[ -s out/sample-page.tif ] && [ -s out/sample-page-diff.png ] || fail "no corrected page or picture in out/"
if grep -q '^\[[0-9]*/[0-9]*\]' <<<"$output"; then fail "build progress shown"; fi
kvpre=$(sed -n 's/^sample: kvpre is //p' <<<"$output")
[ -x "$kvpre" ] || fail "the kvpre it names ('$kvpre') is not there"
"$kvpre" classify out/sample-page.tif
[ ! -d build/sample/tests ] || fail "the sample build has tests in it"
