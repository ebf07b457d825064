// The WebAssembly half of bench/web/run: times ImageType and PreProcess for
// every class on the page the native half wrote, with both modules, and
// prints each against the native medians of the same run.
//   node bench/web/bench.mjs NATIVE.json PAGE.pbm WASM_DIR [REPETITIONS]
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { instantiate } from '../../web/src/kvpre32.js';

const [nativeFile, pageFile, wasmDir, repetitionsText] = process.argv.slice(2);
const native = JSON.parse(readFileSync(nativeFile, 'utf8'));
const repetitions = Number(repetitionsText ?? 21);

const pbm = readFileSync(pageFile);
const header = `P4\n${native.width} ${native.height}\n`;
const stride = Math.ceil(native.width / 8);
const pristine = new Uint8Array(pbm.subarray(header.length, header.length + stride * native.height));
const page = { width: native.width, height: native.height, stride, data: pristine.slice() };

function median(prepare, work) {
    const times = [];
    for (let i = 0; i < repetitions; i++) {
        prepare();
        const start = process.hrtime.bigint();
        work();
        times.push(Number(process.hrtime.bigint() - start) / 1e6);
    }
    times.sort((a, b) => a - b);
    return times[times.length >> 1];
}

const modules = {};
for (const [name, file] of [['simd', 'kvpre32-simd.wasm'], ['baseline', 'kvpre32.wasm']]) {
    modules[name] = await instantiate({ simd: name === 'simd', wasm: readFileSync(path.join(wasmDir, file)) });
}

const rows = [];
const restore = () => page.data.set(pristine);
for (const work of ['ImageType', 'class0', 'class1', 'class2', 'class3', 'class4']) {
    const row = { work, native: native[work] };
    for (const [name, kvpre] of Object.entries(modules)) {
        // One call first: the engine compiles its optimised code on first use.
        if (work === 'ImageType') {
            kvpre.imageType(page);
            row[name] = median(() => {}, () => kvpre.imageType(page));
        } else {
            const strokeClass = Number(work.slice(5));
            kvpre.preProcess(page, strokeClass);
            row[name] = median(restore, () => kvpre.preProcess(page, strokeClass));
        }
    }
    rows.push(row);
}

const ms = (value) => value.toFixed(2).padStart(8);
const times = (value, base) => `${(value / base).toFixed(1)} ×`.padStart(8);
console.log(`A4 text page ${native.width} x ${native.height}, one region; medians of ${repetitions} runs, ms`);
console.log('work        native   wasm SIMD  (× native)   wasm baseline  (× native)');
for (const r of rows) {
    console.log(`${r.work.padEnd(10)}${ms(r.native)}  ${ms(r.simd)}    ${times(r.simd, r.native)}     ${ms(r.baseline)}      ${times(r.baseline, r.native)}`);
}
console.log('Each module call includes copying the page into the module and back.');
