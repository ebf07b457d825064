#!/usr/bin/env bash
# Cross-builds KVPRE32.dll for 32-bit Windows with MinGW-w64 and checks its
# export table: exactly ImageType and PreProcess, undecorated. Checks too
# that it imports only system DLLs (the compiler's runtime is linked in)
# and that a C host links against it through the header's dllimport path.
# The DLL is run, from this build folder, by 61-wine32.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap g++-mingw-w64-i686 binutils-mingw-w64-i686

build=build/mingw
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=OFF \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build" --target KVPRE32
dll=$build/src/KVPRE32.dll
objdump=i686-w64-mingw32-objdump
fail() { echo "mingw: $*" >&2; exit 1; }

[ -f "$dll" ] || fail "no $dll"
# grep reads to the end (no -q): under pipefail an early exit would fail
# objdump with SIGPIPE now and then.
"$objdump" -f "$dll" | grep "file format pei-i386" >/dev/null || fail "$dll is not a 32-bit Windows DLL"

# The names listed in the export directory, one per line.
exports=$("$objdump" -p "$dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
[ "$exports" = "ImageType PreProcess " ] || fail "exports are [$exports], expected [ImageType PreProcess ]"
echo "mingw: exports $exports"

imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
for name in $imports; do
    case "$name" in
        KERNEL32.dll | msvcrt.dll | api-ms-win-*.dll | ucrtbase.dll) ;;
        *) fail "$dll needs $name" ;;
    esac
done
echo "mingw: imports $imports"

host=$build/c_host.exe
i686-w64-mingw32-gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -Iinclude \
    tests/c_api_test.c "$build/src/KVPRE32.dll.a" -o "$host"
"$objdump" -p "$host" | sed -n '/DLL Name: KVPRE32.dll/,/^$/p' | grep "PreProcess" >/dev/null ||
    fail "the C host does not import PreProcess from KVPRE32.dll"
echo "mingw: KVPRE32.dll and a C host built"
