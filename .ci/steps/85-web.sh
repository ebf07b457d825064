#!/usr/bin/env bash
# The WebAssembly modules and the kvpre32 npm package in web/: both modules
# built with emscripten, their classes, run averages and bytes compared with
# the native build's on random pages, stroke pages of every class and the
# bundled sample (Node's test runner), the page driven in headless Chromium
# (screenshot in build/web-browser/page.png), and the package packed
# offline and imported from a clean folder.
#
# Cost, with taskset -c 0,1, emscripten and chromium installed, build/default
# built, and build/wasm, web/dist and web/node_modules removed: 1 min 27 s
# of processor time, 2 min 27 s to 3 min 49 s of wall time on this machine
# while others were compiling on the same cores. Most of it is the two
# builds of fast/sweep_baseline.cpp (about 40 s each); Debian's emscripten
# ships its system libraries prebuilt, so nothing else is compiled, and
# installing emscripten and chromium took under half a minute here.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/bootstrap emscripten chromium nodejs
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

# The native side: kvpre (to write the sample in every format) and the
# fixture writer, from the default build that scripts/check makes.
native=build/default
[ -f "$native/CMakeCache.txt" ] || cmake --preset default
cmake --build "$native" -j "$jobs" --target kvpre kvpre32_web_fixtures

# emcc finds Debian's acorn only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S . -B build/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVPRE32_WERROR=ON -Wno-dev
cmake --build build/wasm -j "$jobs"
mkdir -p web/dist
cp build/wasm/wasm/kvpre32.wasm build/wasm/wasm/kvpre32-simd.wasm web/dist/
ls -l web/dist

web/tools/make-fixtures.sh "$native" build/web-fixtures

cd web
npm ci --no-audit --no-fund
export KVPRE32_WEB_FIXTURES="$PWD/../build/web-fixtures"
export KVPRE32_WEB_ARTIFACTS="$PWD/../build/web-browser"
npm test
npm run test:browser
[ -s "$KVPRE32_WEB_ARTIFACTS/page.png" ] || { echo "web: no screenshot" >&2; exit 1; }

# The package as a host gets it: packed without the network, installed
# into an empty folder and used from there.
out="$PWD/../build/web-package"
rm -rf "$out"
mkdir -p "$out/host"
tarball=$(npm pack --offline --silent --pack-destination "$out")
tar -tzf "$out/$tarball" | sort > "$out/contents.txt"
for file in package/package.json package/src/kvpre32.js package/src/kvpre32.d.ts \
            package/dist/kvpre32.wasm package/dist/kvpre32-simd.wasm; do
    grep -qx "$file" "$out/contents.txt" || { echo "web: $file is not in $tarball" >&2; exit 1; }
done
cd "$out/host"
echo '{"name":"host","private":true,"type":"module"}' > package.json
npm install --offline --no-audit --no-fund "$out/$tarball" > /dev/null
node --input-type=module -e '
import { correct, variant } from "kvpre32";
const page = { width: 64, height: 32, stride: 8, data: new Uint8Array(256).fill(0xf0) };
const strokeClass = correct(page);
if (!(strokeClass >= 0 && strokeClass <= 4)) throw new Error(`class ${strokeClass}`);
console.log(`web: the packed kvpre32 (${variant}) answers class ${strokeClass}`);
'
