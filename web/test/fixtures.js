// The native build's pages and answers, written by web/tools/make-fixtures.sh.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const fixtureDir = path.resolve(process.env.KVPRE32_WEB_FIXTURES ?? path.join(here, '../../build/web-fixtures'));

export function loadCases() {
    let text;
    try {
        text = readFileSync(path.join(fixtureDir, 'cases.json'), 'utf8');
    } catch (error) {
        throw new Error(`no fixtures in ${fixtureDir}: run web/tools/make-fixtures.sh first (${error.message})`);
    }
    return JSON.parse(text).cases.map((c) => ({
        ...c,
        regions: c.regions?.map(([left, top, right, bottom]) => ({ left, top, right, bottom })),
        // JSON has no NaN: a page without regions has null averages.
        horizontal: c.horizontal ?? NaN,
        vertical: c.vertical ?? NaN,
    }));
}

export function readFixture(name) {
    return new Uint8Array(readFileSync(path.join(fixtureDir, name)));
}

// A fresh page over a copy of the case's input bytes.
export function pageOf(c) {
    const page = { width: c.width, height: c.height, stride: c.stride, data: readFixture(`${c.name}.in.bin`) };
    if (c.regions) page.regions = c.regions.map((r) => ({ ...r }));
    return page;
}
