#!/usr/bin/env bash
# Installs the project into a temporary prefix and builds a small C host
# against the installed tree, once with find_package and once with
# pkg-config, then runs both and the installed kvpre.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap

build=build/package
rm -rf "$build"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake -S . -B "$build/project" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVPRE32_BUILD_TESTS=OFF -DKVPRE32_WERROR=ON
cmake --build "$build/project" -j4
# A prefix given only at install time: the packages must not remember the
# configured one.
cmake --install "$build/project" --prefix "$prefix"

libdir=$(dirname "$(find "$prefix" -name 'libKVPRE32.so.*.*.*' | head -n1)")
echo "installed:"; (cd "$prefix" && find . -type f -o -type l | sort)
fail() { echo "package: $*" >&2; exit 1; }
# The SONAME chain: libKVPRE32.so -> libKVPRE32.so.1 -> libKVPRE32.so.1.x.y
[ -L "$libdir/libKVPRE32.so" ] || fail "no libKVPRE32.so link"
[ -L "$libdir/libKVPRE32.so.1" ] || fail "no libKVPRE32.so.1 link"
readelf -d "$libdir/libKVPRE32.so.1" | grep >/dev/null 'SONAME.*\[libKVPRE32\.so\.1\]' || fail "wrong SONAME"
# The packages must not name build-tree paths or internal targets.
if grep -rq -e "$PWD" -e kvpre32_core "$libdir/cmake/KVPRE32/" "$libdir/pkgconfig/"; then
    fail "the installed packages name the build tree or kvpre32_core"
fi
[ -f "$prefix/include/kvpre32.h" ] || fail "no installed header"

echo "== host with find_package"
cmake -S tests/package -B "$build/host-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$build/host-cmake"
LD_LIBRARY_PATH="$libdir" "$build/host-cmake/host"

echo "== host with pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --validate kvpre32
cc -std=c99 -Wall -Wextra -Werror tests/package/host.c $(pkg-config --cflags --libs kvpre32) -o "$build/host-pkgconfig"
LD_LIBRARY_PATH="$libdir" "$build/host-pkgconfig"

echo "== installed kvpre"
"$prefix/bin/kvpre" --version
"$prefix/bin/kvpre" classify examples/sample-page.tif
