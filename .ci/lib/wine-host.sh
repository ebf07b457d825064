#!/usr/bin/env bash
# Runs KVPRE32.dll, as the build ships it, under Wine and compares it with
# the Linux library: the Linux build writes a reference file (random pages
# of every class with regions of every kind, some broken records, the
# bundled sample page; what ImageType answers and what PreProcess writes
# for each class asked), and a C host cross-built for the same target
# loads the DLL with LoadLibraryA, calls it through GetProcAddress and
# compares (tests/windows/wine_host.c). The 32-bit host also checks the
# stack pointer across every call; both check the record's layout.
#   wine-host.sh i686|x86_64
set -euo pipefail
cd "$(dirname "$0")/../.."
. .ci/lib/wine.sh
arch=$1
case "$arch" in
    i686) wine_arch=win32 format=pei-i386 package=i686 dll_build=build/mingw ;;
    x86_64) wine_arch=win64 format=pei-x86-64 package=x86-64 dll_build=build/mingw64 ;;
    *) echo "wine-host: i686 or x86_64, not $arch" >&2; exit 2 ;;
esac
triple=$arch-w64-mingw32
scripts/bootstrap g++-mingw-w64-$package binutils-mingw-w64-$package libtiff-dev
wine_install
fail() { echo "wine-$arch: $*" >&2; exit 1; }

# The Linux side, shared by both Wine steps: the shipped library and the
# reference it writes.
linux=build/wine-reference
cmake -S . -B "$linux" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=OFF \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > /dev/null
cmake --build "$linux" --target KVPRE32
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -Iinclude tests/windows/make_reference.cpp \
    -o "$linux/make_reference" -L"$linux/src" -lKVPRE32 -ltiff -Wl,-rpath,"$PWD/$linux/src"
"$linux/make_reference" "$linux/reference.bin" 3000 examples/sample-page.tif

# The Windows side: the DLL as shipped (win32 flavour, Release), and the
# host. The 32-bit DLL is configured exactly as 60-mingw.sh builds it, in
# the same folder, so that this runs the very file that step checked.
build=build/wine-$arch
mkdir -p "$build"
cmake -S . -B "$dll_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$arch.cmake \
    -DCMAKE_BUILD_TYPE=Release -DKVPRE32_WERROR=ON -DKVPRE32_BUILD_TESTS=OFF \
    -DKVPRE32_BUILD_BENCHMARKS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_TIFF=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > /dev/null
cmake --build "$dll_build" --target KVPRE32
dll=$dll_build/src/KVPRE32.dll
"$triple-objdump" -f "$dll" | grep "file format $format" > /dev/null || fail "$dll is not a $format DLL"
exports=$("$triple-objdump" -p "$dll" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
[ "$exports" = "ImageType PreProcess " ] || fail "exports are [$exports], expected [ImageType PreProcess ]"
for name in $("$triple-objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    case "$name" in
        KERNEL32.dll | msvcrt.dll | api-ms-win-*.dll | ucrtbase.dll) ;;
        *) fail "$dll needs $name" ;;
    esac
done

# The 32-bit DLL refuses to load without SSE2 (src/interface/dll_main.cpp).
if [ "$arch" = i686 ]; then
    "$triple-objdump" -t "$dll" | grep "_DllMain@12" > /dev/null || fail "$dll has no DllMain to check for SSE2"
fi

sources=(tests/windows/wine_host.c)
[ "$arch" = i686 ] && sources+=(tests/windows/stack_probe.c tests/windows/call_checked_i686.S)
"$triple-gcc-win32" -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -Iinclude -Itests/windows \
    "${sources[@]}" -o "$build/kvpre32_wine_host.exe"

wine_prefix "$build" "$wine_arch"
# Without the DLL's folder on WINEPATH the host must say why it stops.
if WINEPATH= wine "$build/kvpre32_wine_host.exe" "$linux/reference.bin" > /dev/null 2> "$build/no-path.txt"; then
    fail "the host ran without KVPRE32.dll on WINEPATH"
fi
grep -q "WINEPATH" "$build/no-path.txt" || fail "no clear message without KVPRE32.dll: $(cat "$build/no-path.txt")"
WINEPATH=$(wine_path "$dll_build/src") wine "$build/kvpre32_wine_host.exe" "$linux/reference.bin"

# A host whose compiler defaults to stdcall (-mrtd, as /Gz) calls through
# the header and the import library: KVPRE32_CALL must keep its calls
# __cdecl (tests/windows/header_convention.c).
if [ "$arch" = i686 ]; then
    "$triple-gcc-win32" -std=c99 -O0 -mrtd -Wall -Wextra -Wpedantic -Werror -Iinclude \
        tests/windows/header_convention.c "$dll_build/src/KVPRE32.dll.a" -o "$build/header_convention.exe"
    WINEPATH=$(wine_path "$dll_build/src") wine "$build/header_convention.exe"
fi
# The plain C host of the suite, through the import library too.
"$triple-gcc-win32" -std=c99 -O2 -Wall -Wextra -Wpedantic -Werror -Iinclude \
    tests/c_api_test.c "$dll_build/src/KVPRE32.dll.a" -o "$build/c_host.exe"
WINEPATH=$(wine_path "$dll_build/src") wine "$build/c_host.exe"
echo "wine-$arch: KVPRE32.dll ($exports) gives the Linux library's classes and bytes"
