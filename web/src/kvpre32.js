// kvpre32 for JavaScript hosts: the library built as WebAssembly, with the
// page record laid out in the module's memory for each call. The same file
// runs in Node and in a browser; only the way it reads the .wasm differs.

// The smallest module that uses a SIMD instruction: a function answering a
// v128 constant. Engines without SIMD refuse it, and then get the baseline.
const SIMD_PROBE = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // magic, version
    0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // type: () -> v128
    0x03, 0x02, 0x01, 0x00, // one function of that type
    0x0a, 0x16, 0x01, 0x14, 0x00, 0xfd, 0x0c, // code: v128.const
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0b,
]);

/** True when this engine runs WebAssembly SIMD (the faster module). */
export function simdSupported() {
    try {
        return WebAssembly.validate(SIMD_PROBE);
    } catch {
        return false;
    }
}

const isNode = typeof process === 'object' && process.versions != null && process.versions.node != null;

async function readModuleBytes(variant, source) {
    if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return source;
    const url = source ?? new URL(variant === 'simd' ? '../dist/kvpre32-simd.wasm' : '../dist/kvpre32.wasm', import.meta.url);
    if (isNode && (typeof url === 'string' || url.protocol === 'file:')) {
        // Node's fetch does not read file: URLs; the bytes are read here.
        const { readFile } = await import('node:fs/promises');
        return readFile(url);
    }
    const response = await fetch(url);
    if (!response.ok) throw new Error(`kvpre32: cannot load ${url}: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
}

// The module is built without emscripten's glue, and asks for only these:
// abort messages and exit, and a note when memory grows (the views onto it
// are made afresh for each call, so there is nothing to do).
function hostImports(state) {
    const fail = (what) => {
        throw new Error(`kvpre32: the module stopped (${what})`);
    };
    return {
        env: { emscripten_notify_memory_growth: () => {} },
        wasi_snapshot_preview1: {
            proc_exit: (code) => fail(`exit ${code}`),
            fd_write: (fd, iov, iovCount, written) => {
                // Counted as written so that the caller does not retry.
                const view = new DataView(state.memory.buffer);
                let total = 0;
                for (let i = 0; i < iovCount; i++) total += view.getUint32(iov + i * 8 + 4, true);
                view.setUint32(written, total, true);
                return 0;
            },
            fd_close: () => 0,
            fd_seek: () => 70, // ESPIPE: nothing here is a file
        },
    };
}

const MAX_INT32 = 0x7fffffff;
// wasm32's PageImage: seven 32-bit words (hostField0, hostField1, rows,
// regionCount, regions, hostField2, skipAnalysis).
const PAGE_RECORD_BYTES = 28;
const REGION_BYTES = 16;

function describe(region) {
    return `{ left: ${region.left}, top: ${region.top}, right: ${region.right}, bottom: ${region.bottom} }`;
}

function checkDimension(page, name) {
    const value = page[name];
    if (!Number.isInteger(value) || value < 0 || value > MAX_INT32) {
        throw new RangeError(`kvpre32: page.${name} must be an integer from 0 to ${MAX_INT32}, not ${value}`);
    }
}

// The library trusts its host to name only rows and bytes that exist; a
// JavaScript caller gets an exception instead of reads and writes beside
// its page. Answers the regions to hand over.
function checkPage(page) {
    if (page === null || typeof page !== 'object') throw new TypeError('kvpre32: the page must be an object');
    checkDimension(page, 'width');
    checkDimension(page, 'height');
    checkDimension(page, 'stride');
    const { width, height, stride, data } = page;
    if (!(data instanceof Uint8Array)) throw new TypeError('kvpre32: page.data must be a Uint8Array');
    const rowBytes = Math.ceil(width / 8);
    if (stride < rowBytes) {
        throw new RangeError(`kvpre32: page.stride ${stride} is shorter than a row of ${width} pixels (${rowBytes} bytes)`);
    }
    if (data.length < stride * height) {
        throw new RangeError(`kvpre32: page.data holds ${data.length} bytes, ${height} rows of ${stride} need ${stride * height}`);
    }
    const regions = page.regions ?? [{ left: 0, top: 0, right: width, bottom: height }];
    if (!Array.isArray(regions)) throw new TypeError('kvpre32: page.regions must be an array');
    regions.forEach((region, i) => {
        const name = `page.regions[${i}]`;
        if (region === null || typeof region !== 'object') throw new TypeError(`kvpre32: ${name} must be an object`);
        for (const side of ['left', 'top', 'right', 'bottom']) {
            if (!Number.isInteger(region[side])) {
                throw new RangeError(`kvpre32: ${name}.${side} must be an integer, not ${region[side]}`);
            }
        }
        const { left, top, right, bottom } = region;
        if (left < 0 || top < 0 || left > right || top > bottom || right > width || bottom > height) {
            throw new RangeError(`kvpre32: ${name} ${describe(region)} does not lie inside the ${width} x ${height} page`);
        }
    });
    return regions;
}

function checkClass(strokeClass) {
    if (!Number.isInteger(strokeClass) || strokeClass < -MAX_INT32 - 1 || strokeClass > MAX_INT32) {
        throw new RangeError(`kvpre32: the stroke class must be a 32-bit integer, not ${strokeClass}`);
    }
}

class Instance {
    constructor(exports, variant) {
        this.exports = exports;
        this.variant = variant;
    }

    // Lays the page out in the module's memory (its bytes, the row table,
    // the regions and the record), runs work(record, extra) and frees all
    // of it, whatever happens. writeBack copies the bytes back first.
    withPage(page, writeBack, extraBytes, work) {
        const regions = checkPage(page);
        const { height, stride, data } = page;
        const { malloc, free, memory } = this.exports;
        const pixelBytes = stride * height;
        const sizes = [pixelBytes, height * 4, regions.length * REGION_BYTES, PAGE_RECORD_BYTES, extraBytes];
        // malloc takes a 32-bit size: a larger one would wrap to a small block.
        if (sizes.reduce((a, b) => a + b) > MAX_INT32) {
            throw new RangeError(`kvpre32: a ${page.width} x ${height} page is larger than the module's memory can hold`);
        }
        const blocks = [];
        try {
            for (const size of sizes) {
                const at = malloc(Math.max(size, 1));
                if (at === 0) throw new RangeError(`kvpre32: out of memory for a ${page.width} x ${height} page`);
                blocks.push(at);
            }
            const [pixels, rows, regionList, record, extra] = blocks;
            new Uint8Array(memory.buffer, pixels, pixelBytes).set(data.subarray(0, pixelBytes));
            const view = new DataView(memory.buffer);
            for (let y = 0; y < height; y++) view.setUint32(rows + y * 4, pixels + y * stride, true);
            regions.forEach((r, i) => {
                const at = regionList + i * REGION_BYTES;
                view.setInt32(at, r.left, true);
                view.setInt32(at + 4, r.top, true);
                view.setInt32(at + 8, r.right, true);
                view.setInt32(at + 12, r.bottom, true);
            });
            for (let i = 0; i < PAGE_RECORD_BYTES; i += 4) view.setUint32(record + i, 0, true);
            view.setUint32(record + 8, rows, true);
            view.setInt32(record + 12, regions.length, true);
            view.setUint32(record + 16, regionList, true);
            const answer = work(record, extra, regions.length);
            // The memory may have grown during the call: fresh views.
            if (writeBack) data.set(new Uint8Array(memory.buffer, pixels, pixelBytes));
            return answer;
        } finally {
            for (const at of blocks) free(at);
        }
    }

    imageType(page) {
        return this.withPage(page, false, 0, (record) => this.exports.ImageType(record));
    }

    measure(page) {
        return this.withPage(page, false, 8, (record, averages, regionCount) => {
            // A page without regions: class 0 and no averages (the library's
            // measurement is not asked).
            if (regionCount === 0) return { strokeClass: 0, horizontal: NaN, vertical: NaN };
            const strokeClass = this.exports.KvpreMeasure(record, averages);
            const values = new Float32Array(this.exports.memory.buffer, averages, 2);
            return { strokeClass, horizontal: values[0], vertical: values[1] };
        });
    }

    preProcess(page, strokeClass) {
        checkClass(strokeClass);
        const ok = this.withPage(page, true, 0, (record) => this.exports.PreProcess(record, strokeClass));
        if (ok !== 1) {
            throw new RangeError('kvpre32: out of memory while correcting; regions before the failing one are corrected');
        }
        return page;
    }

    correct(page) {
        const strokeClass = this.imageType(page);
        this.preProcess(page, strokeClass);
        return strokeClass;
    }
}

/**
 * Loads a module and answers an object with imageType, measure, preProcess
 * and correct. options.simd picks the module (default: SIMD where the
 * engine runs it); options.wasm gives its bytes or URL instead of the
 * packaged file.
 */
export async function instantiate(options = {}) {
    const simd = options.simd ?? simdSupported();
    const variant = simd ? 'simd' : 'baseline';
    const bytes = await readModuleBytes(variant, options.wasm);
    const state = {};
    const { instance } = await WebAssembly.instantiate(bytes, hostImports(state));
    state.memory = instance.exports.memory;
    instance.exports._initialize();
    return new Instance(instance.exports, variant);
}

let shared = null;

/** Loads the default module once; the functions below use it. */
export function ready(options) {
    shared ??= instantiate(options);
    return shared;
}

const instance = await ready();

/** 'simd' or 'baseline': the module the functions below run. */
export const variant = instance.variant;

/** The stroke class of the page, 0 (very thin) to 4 (very thick). */
export function imageType(page) {
    return instance.imageType(page);
}

/** The class with the row and column run averages it was decided from. */
export function measure(page) {
    return instance.measure(page);
}

/** Corrects the page's regions in place for the class; answers the page. */
export function preProcess(page, strokeClass) {
    return instance.preProcess(page, strokeClass);
}

/** Measures the page, corrects it for its class and answers the class. */
export function correct(page) {
    return instance.correct(page);
}

export const StrokeVeryThin = 0;
export const StrokeThin = 1;
export const StrokeNormal = 2;
export const StrokeThick = 3;
export const StrokeVeryThick = 4;
