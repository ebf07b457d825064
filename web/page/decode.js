// Reads a dropped file into a bilevel page { width, height, stride, data }
// with set bits for ink: TIFF (1-bit, any compression the TIFF decoder
// knows: none, PackBits, G3, G4), PNG (1-bit gray or palette; deeper gray
// and colour are thresholded at half) and PBM (P1, P4). Throws an Error
// whose message a person can read for anything else.
import { decode as decodePng, encode as encodePng } from 'fast-png';

export class UnreadableFile extends Error {}

function blankPage(width, height) {
    const stride = Math.ceil(width / 8);
    return { width, height, stride, data: new Uint8Array(stride * height) };
}

function startsWith(bytes, ...values) {
    return values.every((v, i) => bytes[i] === v);
}

export function formatOf(bytes) {
    if (startsWith(bytes, 0x49, 0x49, 0x2a, 0x00) || startsWith(bytes, 0x4d, 0x4d, 0x00, 0x2a)) return 'TIFF';
    if (startsWith(bytes, 0x89, 0x50, 0x4e, 0x47)) return 'PNG';
    if (bytes[0] === 0x50 && (bytes[1] === 0x31 || bytes[1] === 0x34)) return 'PBM';
    return null;
}

const REVERSED = new Uint8Array(256).map((_, b) => {
    let r = 0;
    for (let i = 0; i < 8; i++) r |= ((b >> i) & 1) << (7 - i);
    return r;
});

function decodeTiff(bytes) {
    const UTIF = globalThis.UTIF;
    if (!UTIF) throw new UnreadableFile('the TIFF decoder did not load');
    const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
    const ifds = UTIF.decode(buffer);
    const ifd = ifds.find((i) => i.t256 != null);
    if (!ifd) throw new UnreadableFile('the TIFF file holds no image');
    const bits = ifd.t258 ? ifd.t258[0] : 1;
    const samples = ifd.t277 ? ifd.t277[0] : 1;
    if (bits !== 1 || samples !== 1) {
        throw new UnreadableFile(`the TIFF image has ${samples} × ${bits}-bit samples; only 1-bit (bilevel) TIFF is read`);
    }
    const compression = ifd.t259 ? ifd.t259[0] : 1;
    UTIF.decodeImage(buffer, ifd);
    const page = blankPage(ifd.width, ifd.height);
    if (!ifd.data || ifd.data.length < page.data.length) {
        throw new UnreadableFile(`the TIFF decoder cannot read this image (compression ${compression})`);
    }
    page.data.set(ifd.data.subarray(0, page.data.length));
    // The decoder reverses bit order for G3 and G4 itself, not for the rest.
    const fillOrder = ifd.t266 ? ifd.t266[0] : 1;
    if (fillOrder === 2 && compression !== 3 && compression !== 4) page.data.forEach((b, i) => (page.data[i] = REVERSED[b]));
    // WhiteIsZero (0, and the default) has set bits for ink; BlackIsZero the reverse.
    const photometric = ifd.t262 ? ifd.t262[0] : 0;
    if (photometric === 1) invert(page);
    page.note = ifds.length > 1 ? `page 1 of ${ifds.length}` : '';
    return page;
}

function invert(page) {
    for (let i = 0; i < page.data.length; i++) page.data[i] ^= 0xff;
}

function decodePngPage(bytes) {
    const png = decodePng(bytes);
    const { width, height, depth, channels } = png;
    const page = blankPage(width, height);
    if (depth === 1 && channels === 1 && !png.palette) {
        // One-bit gray: 0 is black, the ink.
        page.data.set(png.data.subarray(0, page.data.length));
        invert(page);
        return page;
    }
    // Anything else, pixel by pixel: ink where it is darker than half.
    const values = png.data;
    const rowSamples = Math.ceil((width * channels * depth) / 8);
    const sample = (y, x, c) => {
        const index = x * channels + c;
        if (depth === 8) return values[y * width * channels + index] / 255;
        if (depth === 16) return values[y * width * channels + index] / 65535;
        const bitAt = index * depth;
        const byte = png.data[y * rowSamples + (bitAt >> 3)];
        return ((byte >> (8 - depth - (bitAt & 7))) & ((1 << depth) - 1)) / ((1 << depth) - 1);
    };
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            let light;
            if (png.palette) {
                const index = Math.round(sample(y, x, 0) * ((1 << depth) - 1));
                const [r, g, b] = png.palette[index] ?? [255, 255, 255];
                light = (r + g + b) / 765;
            } else if (channels >= 3) {
                light = (sample(y, x, 0) + sample(y, x, 1) + sample(y, x, 2)) / 3;
            } else {
                light = sample(y, x, 0);
            }
            if (light < 0.5) page.data[y * page.stride + (x >> 3)] |= 0x80 >> (x & 7);
        }
    }
    page.note = `${depth}-bit ${channels}-channel PNG, thresholded at half`;
    return page;
}

function decodePbm(bytes) {
    let at = 2;
    const fields = [];
    // Header: magic, width, height, separated by white space and comments.
    while (fields.length < 2) {
        while (at < bytes.length && (bytes[at] <= 0x20 || bytes[at] === 0x23)) {
            if (bytes[at] === 0x23) while (at < bytes.length && bytes[at] !== 0x0a) at++;
            else at++;
        }
        let start = at;
        while (at < bytes.length && bytes[at] >= 0x30 && bytes[at] <= 0x39) at++;
        if (start === at) throw new UnreadableFile('the PBM header is broken');
        fields.push(Number(new TextDecoder().decode(bytes.subarray(start, at))));
    }
    const [width, height] = fields;
    if (width <= 0 || height <= 0) throw new UnreadableFile('the PBM image is empty');
    const page = blankPage(width, height);
    if (bytes[1] === 0x34) {
        at++; // the one white-space byte before the raster
        if (bytes.length - at < page.data.length) throw new UnreadableFile('the PBM file is cut short');
        page.data.set(bytes.subarray(at, at + page.data.length));
        return page;
    }
    let pixel = 0;
    for (; at < bytes.length && pixel < width * height; at++) {
        const c = bytes[at];
        if (c === 0x23) {
            while (at < bytes.length && bytes[at] !== 0x0a) at++;
        } else if (c === 0x30 || c === 0x31) {
            const x = pixel % width;
            const y = (pixel - x) / width;
            if (c === 0x31) page.data[y * page.stride + (x >> 3)] |= 0x80 >> (x & 7);
            pixel++;
        }
    }
    if (pixel < width * height) throw new UnreadableFile('the PBM file is cut short');
    return page;
}

export function decodePage(bytes) {
    const format = formatOf(bytes);
    if (!format) throw new UnreadableFile('this is not a TIFF, PNG or PBM file');
    let page;
    try {
        page = format === 'TIFF' ? decodeTiff(bytes) : format === 'PNG' ? decodePngPage(bytes) : decodePbm(bytes);
    } catch (error) {
        if (error instanceof UnreadableFile) throw error;
        throw new UnreadableFile(`the ${format} file cannot be read (${error?.message ?? error})`);
    }
    page.format = format;
    page.note ??= '';
    clearPadding(page);
    return page;
}

// The bits right of the last pixel of each row hold no ink: the library
// works on whole bytes, so that whatever a file left there would take part.
export function clearPadding(page) {
    const spare = page.stride * 8 - page.width;
    if (spare === 0) return page;
    const last = Math.ceil(page.width / 8) - 1;
    const keep = page.width % 8 === 0 ? 0xff : (0xff << (8 - (page.width % 8))) & 0xff;
    for (let y = 0; y < page.height; y++) {
        const row = y * page.stride;
        page.data[row + last] &= keep;
        page.data.fill(0, row + last + 1, row + page.stride);
    }
    return page;
}

// One-bit gray PNG, 0 black: the page's bits inverted.
export function encodePngPage(page) {
    const data = new Uint8Array(page.stride * page.height);
    for (let i = 0; i < data.length; i++) data[i] = ~page.data[i] & 0xff;
    if (page.stride !== Math.ceil(page.width / 8)) throw new Error('PNG rows must be packed');
    return encodePng({ width: page.width, height: page.height, data, depth: 1, channels: 1 });
}

export function encodePbmPage(page) {
    const header = new TextEncoder().encode(`P4\n${page.width} ${page.height}\n`);
    const rowBytes = Math.ceil(page.width / 8);
    const out = new Uint8Array(header.length + rowBytes * page.height);
    out.set(header);
    for (let y = 0; y < page.height; y++) {
        out.set(page.data.subarray(y * page.stride, y * page.stride + rowBytes), header.length + y * rowBytes);
    }
    return out;
}
