#!/usr/bin/env bash
# scripts/bootstrap against a fake apt-get that only records what it is
# asked: it must ask for the packages of the missing commands only, say
# why, and stop with the list when it cannot install.
set -uo pipefail
bootstrap=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "bootstrap test: $*" >&2; exit 1; }
# The expected lists below assume the sample's headers are installed.
for h in tiffio.h png.h; do
    found=no
    for d in /usr/local/include /usr/include /usr/include/*-linux-gnu*; do [ -e "$d/$h" ] && found=yes; done
    [ $found = yes ] || { echo "skipped: no $h"; exit 77; }
done

# A PATH of the few commands the script itself uses, and nothing of the
# build's: cmake, ninja and g++ are missing; the headers are whatever this
# machine has.
mkdir "$work/bin"
for c in bash env grep sed cat printf dirname; do ln -s "$(command -v "$c")" "$work/bin/$c"; done
cat > "$work/apt-get" <<'FAKE'
#!/bin/sh
echo "$*" >> "$APT_LOG"
FAKE
chmod +x "$work/apt-get"
cat > "$work/id-user" <<'FAKE'
#!/bin/sh
echo 1000
FAKE
chmod +x "$work/id-user"
ln -s "$(command -v id)" "$work/bin/id"
export APT_LOG=$work/apt.log

run() {  # run PATH_DIRS ARGS...: status in $status, stderr in $err
    local path=$1
    shift
    : > "$APT_LOG"
    err=$(PATH=$path bash "$bootstrap" "$@" 2>&1 >/dev/null)
    status=$?
}

# Nothing missing: silent, nothing installed.
mkdir "$work/all"
for c in cmake ninja g++; do ln -s "$work/bin/cat" "$work/all/$c"; done
ln -s "$work/apt-get" "$work/all/apt-get"
run "$work/all:$work/bin" --for sample
[ "$status" = 0 ] || fail "all present: status $status: $err"
[ -z "$err" ] || fail "all present, yet it said: $err"
[ ! -s "$APT_LOG" ] || fail "all present, yet it ran apt-get $(cat "$APT_LOG")"

# Missing commands: exactly their packages, each with its reason.
mkdir "$work/apt"
ln -s "$work/apt-get" "$work/apt/apt-get"
run "$work/apt:$work/bin" --for sample
[ "$status" = 0 ] || fail "with apt-get: status $status: $err"
grep -qx "install -y -qq --no-install-recommends cmake ninja-build g++" "$APT_LOG" ||
    fail "asked apt-get for: $(cat "$APT_LOG")"
for why in "cmake: no command cmake" "ninja-build: no command ninja" "g++: no command g++"; do
    grep -qF "$why" <<<"$err" || fail "no reason '$why' in: $err"
done

# No apt-get: the packages and exit 1.
run "$work/bin" --for sample
[ "$status" = 1 ] || fail "without apt-get: status $status"
grep -qx "  cmake ninja-build g++" <<<"$err" || fail "without apt-get, it said: $err"

# Not root and no sudo: the command to run as root, and exit 1.
mkdir "$work/user"
ln -s "$work/id-user" "$work/user/id"
run "$work/user:$work/apt:$work/bin" --for sample
[ "$status" = 1 ] || fail "not root: status $status"
grep -qx "  apt-get install cmake ninja-build g++" <<<"$err" || fail "not root, it said: $err"
[ ! -s "$APT_LOG" ] || fail "not root, yet it ran apt-get"

# A usage error.
run "$work/bin" --for nothing
[ "$status" = 2 ] || fail "--for nothing: status $status"
echo "bootstrap test: passed"
