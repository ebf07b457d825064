#!/usr/bin/env bash
# Sourced by the Wine steps. wine_install installs Wine from Debian (the
# i386 architecture added for the 32-bit loader) when it is not there;
# wine_prefix BUILD_DIR ARCH boots a fresh prefix (win32 or win64) under
# the build folder, headless, and stops its wineserver when the step ends.
# The first installation also upgrades some amd64 packages to the
# versions that Wine's i386 libraries need.

wine_install() {
    local missing=()
    for p in wine wine32:i386 wine64; do
        [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "wine: installing ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo dpkg --add-architecture i386
    DEBIAN_FRONTEND=noninteractive $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends wine wine32:i386 wine64 >/dev/null
}

wine_prefix() {
    export WINEPREFIX="$PWD/$1/prefix" WINEARCH="$2" WINEDEBUG=-all
    unset DISPLAY WAYLAND_DISPLAY
    rm -rf "$WINEPREFIX"
    trap 'wineserver -k 2>/dev/null || true' EXIT
    wineboot -i >/dev/null 2>&1
}

# wine_path DIR: DIR as Windows sees it, for WINEPATH.
wine_path() { winepath -w "$1" 2>/dev/null; }
