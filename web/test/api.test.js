// The JavaScript side's own work: the checks of the page record that the
// library leaves to its host, the module's memory after each call, and
// loading the modules.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import * as kvpre32 from '../src/kvpre32.js';

const { instantiate, simdSupported } = kvpre32;

// A 40 x 20 page of 5-byte rows with a diagonal band of ink.
function smallPage(extra = {}) {
    const width = 40;
    const height = 20;
    const stride = 5;
    const data = new Uint8Array(stride * height);
    for (let y = 0; y < height; y++) for (let x = y; x < y + 6; x++) data[y * stride + (x >> 3)] |= 0x80 >> (x & 7);
    return { width, height, stride, data, ...extra };
}

describe('the page record is checked before anything runs', () => {
    const rejected = [
        ['a page that is not an object', () => null, TypeError, /the page must be an object/],
        ['a negative width', () => smallPage({ width: -1 }), RangeError, /page\.width/],
        ['a fractional height', () => smallPage({ height: 1.5 }), RangeError, /page\.height/],
        ['a stride shorter than a row', () => smallPage({ stride: 4 }), RangeError, /page\.stride 4 is shorter than a row of 40 pixels \(5 bytes\)/],
        ['data shorter than the rows', () => smallPage({ data: new Uint8Array(99) }), RangeError, /holds 99 bytes, 20 rows of 5 need 100/],
        ['data that is not a Uint8Array', () => smallPage({ data: new Array(100).fill(0) }), TypeError, /page\.data must be a Uint8Array/],
        ['regions that are not an array', () => smallPage({ regions: { left: 0 } }), TypeError, /page\.regions must be an array/],
        ['a region that is not an object', () => smallPage({ regions: [7] }), TypeError, /page\.regions\[0\] must be an object/],
        ['a region past the right edge', () => smallPage({ regions: [{ left: 0, top: 0, right: 40, bottom: 20 }, { left: 8, top: 0, right: 41, bottom: 20 }] }),
            RangeError, /page\.regions\[1\] \{ left: 8, top: 0, right: 41, bottom: 20 \} does not lie inside the 40 x 20 page/],
        ['a region past the bottom', () => smallPage({ regions: [{ left: 0, top: 0, right: 40, bottom: 21 }] }), RangeError, /page\.regions\[0\]/],
        ['a negative coordinate', () => smallPage({ regions: [{ left: -8, top: 0, right: 16, bottom: 20 }] }), RangeError, /page\.regions\[0\]/],
        ['left after right', () => smallPage({ regions: [{ left: 17, top: 0, right: 16, bottom: 20 }] }), RangeError, /page\.regions\[0\]/],
        ['top after bottom', () => smallPage({ regions: [{ left: 0, top: 5, right: 16, bottom: 4 }] }), RangeError, /page\.regions\[0\]/],
        ['a missing side', () => smallPage({ regions: [{ left: 0, top: 0, right: 16 }] }), RangeError, /page\.regions\[0\]\.bottom must be an integer/],
        ['a side given as text', () => smallPage({ regions: [{ left: '0', top: 0, right: 16, bottom: 9 }] }), RangeError, /page\.regions\[0\]\.left/],
    ];
    const calls = [
        ['imageType', (page) => kvpre32.imageType(page)],
        ['measure', (page) => kvpre32.measure(page)],
        ['preProcess', (page) => kvpre32.preProcess(page, 4)],
        ['correct', (page) => kvpre32.correct(page)],
    ];
    for (const [what, make, type, message] of rejected) {
        test(what, () => {
            for (const [name, call] of calls) {
                const page = make();
                const before = page?.data instanceof Uint8Array ? page.data.slice() : null;
                assert.throws(() => call(page), (error) => error instanceof type && message.test(error.message), name);
                if (before) assert.deepEqual(page.data, before, `${name} wrote into a rejected page`);
            }
        });
    }

    for (const strokeClass of [2.5, NaN, '3', 2 ** 31]) {
        test(`preProcess refuses the class ${String(strokeClass)}`, () => {
            assert.throws(() => kvpre32.preProcess(smallPage(), strokeClass), RangeError);
        });
    }
});

describe('pages the library takes as they are', () => {
    test('classes outside 0..4 change nothing', () => {
        for (const strokeClass of [-1, 5, 2 ** 31 - 1]) {
            const page = smallPage();
            const before = page.data.slice();
            kvpre32.preProcess(page, strokeClass);
            assert.deepEqual(page.data, before, `class ${strokeClass}`);
        }
    });

    test('a region on the page edges is accepted, an empty list measures as class 0', () => {
        const edge = smallPage({ regions: [{ left: 0, top: 0, right: 40, bottom: 20 }, { left: 40, top: 20, right: 40, bottom: 20 }] });
        assert.doesNotThrow(() => kvpre32.correct(edge));
        const none = smallPage({ regions: [] });
        const before = none.data.slice();
        assert.deepEqual(kvpre32.measure(none), { strokeClass: 0, horizontal: NaN, vertical: NaN });
        kvpre32.preProcess(none, 0);
        assert.deepEqual(none.data, before);
    });

    test('without regions the whole page is the region', () => {
        const whole = smallPage();
        const given = smallPage({ regions: [{ left: 0, top: 0, right: 40, bottom: 20 }] });
        assert.deepEqual(kvpre32.measure(whole), kvpre32.measure(given));
        kvpre32.preProcess(whole, 0);
        kvpre32.preProcess(given, 0);
        assert.deepEqual(whole.data, given.data);
        assert.notDeepEqual(whole.data, smallPage().data, 'class 0 thickens the band');
    });

    test('bytes after the last row are neither read nor written', () => {
        const plain = smallPage();
        const data = new Uint8Array(plain.data.length + 16).fill(0xa5);
        data.set(plain.data);
        const padded = smallPage({ data });
        kvpre32.preProcess(plain, 0);
        kvpre32.preProcess(padded, 0);
        assert.deepEqual(padded.data.subarray(0, plain.data.length), plain.data);
        assert.ok(padded.data.subarray(plain.data.length).every((b) => b === 0xa5));
    });
});

describe('the module memory', () => {
    // A 2480 x 3508 page (A4 at 300 dpi): a leak of its bytes on every call
    // would grow the memory by a megabyte a call.
    test('is given back after every call, a refused one too', async () => {
        const kvpre = await instantiate();
        const width = 2480;
        const height = 3508;
        const stride = width / 8;
        const data = new Uint8Array(stride * height);
        for (let i = 0; i < data.length; i += 7) data[i] = 0x3c;
        const page = { width, height, stride, data };
        kvpre.correct(page);
        const probe = kvpre.exports.malloc(64);
        kvpre.exports.free(probe);
        const bytes = kvpre.exports.memory.buffer.byteLength;
        for (let i = 0; i < 10; i++) {
            kvpre.imageType(page);
            kvpre.measure(page);
            kvpre.preProcess(page, i % 5);
            assert.throws(() => kvpre.preProcess({ ...page, regions: [{ left: 0, top: 0, right: width + 1, bottom: 1 }] }, 0));
        }
        assert.equal(kvpre.exports.memory.buffer.byteLength, bytes);
        const again = kvpre.exports.malloc(64);
        kvpre.exports.free(again);
        assert.equal(again, probe, 'the heap holds blocks of earlier calls');
    });
});

describe('loading', () => {
    test('the default module is the SIMD one where the engine runs SIMD', () => {
        assert.equal(kvpre32.variant, simdSupported() ? 'simd' : 'baseline');
    });

    test('an engine that refuses SIMD code gets the baseline module', async () => {
        const validate = WebAssembly.validate;
        WebAssembly.validate = () => false;
        try {
            assert.equal(simdSupported(), false);
            assert.equal((await instantiate()).variant, 'baseline');
        } finally {
            WebAssembly.validate = validate;
        }
        assert.equal(simdSupported(), true, 'Node 20 runs SIMD');
    });

    test('a module given as bytes', async () => {
        const bytes = await readFile(new URL('../dist/kvpre32.wasm', import.meta.url));
        const kvpre = await instantiate({ simd: false, wasm: bytes });
        assert.equal(kvpre.imageType(smallPage()), kvpre32.imageType(smallPage()));
    });

    test('a missing module file is an error', async () => {
        await assert.rejects(instantiate({ wasm: new URL('file:///nonexistent/kvpre32.wasm') }), /ENOENT/);
    });

    test('bytes that are not a module are an error', async () => {
        await assert.rejects(instantiate({ wasm: new Uint8Array([1, 2, 3, 4]) }), WebAssembly.CompileError);
    });
});
