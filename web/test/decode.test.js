// The page's file reading: every format of the sample page decodes to the
// native build's pixels, and small hand-made files show the corners (the
// photometric and bit order of TIFF, PBM's two forms, padding bits,
// thresholded PNG, files that cannot be read).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { encode as encodePng } from 'fast-png';
import { fixtureDir, readFixture } from './fixtures.js';

// In the page UTIF is a classic script; here the same file as CommonJS.
globalThis.UTIF = createRequire(import.meta.url)('utif2');
const { UnreadableFile, decodePage, encodePbmPage, encodePngPage } = await import('../page/decode.js');

const bytesOf = (text) => new TextEncoder().encode(text);
const joined = (...parts) => new Uint8Array(parts.flatMap((part) => [...part]));

// A one-strip uncompressed TIFF, little-endian: tags as [tag, value].
function tiff(width, height, pixels, tags) {
    const entries = [[256, width], [257, height], [258, 1], [259, 1], [273, 0], [277, 1], [278, height],
        [279, pixels.length], ...tags].sort((a, b) => a[0] - b[0]);
    const ifdAt = 8;
    const dataAt = ifdAt + 2 + entries.length * 12 + 4;
    const out = new Uint8Array(dataAt + pixels.length);
    const view = new DataView(out.buffer);
    out.set([0x49, 0x49, 0x2a, 0x00]);
    view.setUint32(4, ifdAt, true);
    view.setUint16(ifdAt, entries.length, true);
    entries.forEach(([tag, value], i) => {
        const at = ifdAt + 2 + i * 12;
        view.setUint16(at, tag, true);
        view.setUint16(at + 2, 4, true); // LONG
        view.setUint32(at + 4, 1, true);
        view.setUint32(at + 8, tag === 273 ? dataAt : value, true);
    });
    out.set(pixels, dataAt);
    return out;
}

describe('the sample page in every format', () => {
    const pixels = readFixture('sample-page.in.bin');
    for (const file of ['sample-page.pbm', 'sample-page.png', 'sample-page-g4.tif', 'sample-page-g3.tif',
        'sample-page-packbits.tif', 'sample-page-none.tif']) {
        test(file, () => {
            const page = decodePage(new Uint8Array(readFileSync(path.join(fixtureDir, file))));
            assert.deepEqual([page.width, page.height, page.stride], [1750, 2480, 219]);
            assert.ok(Buffer.from(page.data).equals(Buffer.from(pixels)));
        });
    }
});

describe('small files', () => {
    // 10 x 2: row 0 ink at x 0 and 9, row 1 ink at x 1..8.
    const expected = new Uint8Array([0x80, 0x40, 0x7f, 0x80]);
    const decoded = [
        ['P4', joined(bytesOf('P4\n10 2\n'), [0x80, 0x40, 0x7f, 0x80])],
        ['P4 with ink in the padding bits', joined(bytesOf('P4 10 2 '), [0x80, 0x7f, 0x7f, 0xbf])],
        ['P1 with comments', bytesOf('P1\n# a comment\n10 2\n1 0 0 0 0 0 0 0 0 1\n0111111110\n')],
        ['TIFF WhiteIsZero', tiff(10, 2, new Uint8Array([0x80, 0x40, 0x7f, 0x80]), [[262, 0]])],
        ['TIFF BlackIsZero', tiff(10, 2, new Uint8Array([0x7f, 0xbf, 0x80, 0x7f]), [[262, 1]])],
        ['TIFF least significant bit first', tiff(10, 2, new Uint8Array([0x01, 0x02, 0xfe, 0x01]), [[262, 0], [266, 2]])],
        ['PNG 1-bit gray', encodePng({ width: 10, height: 2, depth: 1, channels: 1, data: new Uint8Array([0x7f, 0xbf, 0x80, 0x7f]) })],
        ['PNG 8-bit gray, thresholded', encodePng({ width: 10, height: 2, depth: 8, channels: 1,
            data: new Uint8Array([10, 200, 200, 200, 200, 200, 200, 200, 200, 127, 128, 0, 0, 0, 0, 0, 0, 0, 0, 255]) })],
    ];
    for (const [what, file] of decoded) {
        test(what, () => {
            const page = decodePage(file);
            assert.deepEqual([page.width, page.height, page.stride], [10, 2, 2]);
            assert.deepEqual(page.data, expected);
        });
    }

    const refused = [
        ['not an image', bytesOf('not an image\n'), /not a TIFF, PNG or PBM file/],
        ['an 8-bit TIFF', tiff(2, 1, new Uint8Array([0, 255]), [[258, 8], [262, 1]]), /only 1-bit \(bilevel\) TIFF/],
        ['a PBM cut short', bytesOf('P4\n10 2\n\x80'), /PBM file is cut short/],
        ['a P1 cut short', bytesOf('P1\n10 2\n1 0 1'), /PBM file is cut short/],
        ['a PBM without a size', bytesOf('P4\nwide high\n'), /PBM header is broken/],
        ['a PNG cut short', encodePng({ width: 10, height: 2, depth: 1, channels: 1, data: new Uint8Array(4) }).subarray(0, 40),
            /the PNG file cannot be read/],
    ];
    for (const [what, file, message] of refused) {
        test(`refused: ${what}`, () => {
            assert.throws(() => decodePage(file), (error) => error instanceof UnreadableFile && message.test(error.message));
        });
    }

    test('PNG and PBM downloads read back as the page', () => {
        const page = { width: 10, height: 2, stride: 2, data: expected.slice() };
        assert.deepEqual(decodePage(encodePngPage(page)).data, expected);
        // Rows longer than the pixels need are cut to the pixels in PBM.
        const wide = { width: 10, height: 2, stride: 3, data: new Uint8Array([0x80, 0x40, 0xee, 0x7f, 0x80, 0xee]) };
        assert.deepEqual(encodePbmPage(wide).subarray(-4), expected);
    });
});
