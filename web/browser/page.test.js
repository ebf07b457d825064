// The page in headless Chromium, served from 127.0.0.1 by this test: the
// bundled sample in every format the page reads gives the native build's
// class, averages and corrected bytes; every forced class gives the native
// bytes; an unreadable file gives a message; no request leaves the server.
// Leaves a screenshot in the build folder (KVPRE32_WEB_ARTIFACTS).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { serve } from '../tools/serve.mjs';
import { fixtureDir, loadCases, readFixture } from '../test/fixtures.js';

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const artifacts = path.resolve(process.env.KVPRE32_WEB_ARTIFACTS ?? path.join(webRoot, '../build/web-browser'));
const sample = loadCases().find((c) => c.name === 'sample-page');

function chromiumPath() {
    if (process.env.KVPRE32_CHROMIUM) return process.env.KVPRE32_CHROMIUM;
    try {
        return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'], { encoding: 'utf8' }).trim();
    } catch {
        throw new Error('no chromium on PATH: install it (apt-get install chromium) or set KVPRE32_CHROMIUM');
    }
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

let server;
let origin;
let context;
let profile;
const requests = [];

before(async () => {
    server = await serve(webRoot, 0);
    origin = `http://127.0.0.1:${server.address().port}`;
    profile = mkdtempSync(path.join(tmpdir(), 'kvpre32-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath(),
        headless: true,
        args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
            '--disable-component-update', '--disable-sync'],
        viewport: { width: 1400, height: 1000 },
    });
    context.on('request', (request) => requests.push(request.url()));
});

after(async () => {
    await context?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    if (profile) rmSync(profile, { recursive: true, force: true });
});

async function openPage() {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(`${origin}/`);
    await page.waitForFunction(() => window.kvpreState?.status === 'ready' || window.kvpreState?.status === 'error');
    assert.deepEqual(errors, []);
    assert.equal(await page.evaluate(() => window.kvpreState.status), 'ready', await page.textContent('#status'));
    return page;
}

// Waits for the run after the given count to end; answers the page's state
// with the SHA-256 of the corrected bytes in place of the bytes.
async function settled(page, runsBefore) {
    await page.waitForFunction((runs) => {
        const s = window.kvpreState;
        return s.status === 'error' || (s.status === 'done' && s.runs > runs);
    }, runsBefore);
    return page.evaluate(async () => {
        const { corrected, ...rest } = window.kvpreState;
        if (!corrected) return rest;
        const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', corrected));
        return { ...rest, correctedHash: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    });
}

async function load(page, file) {
    const runs = await page.evaluate(() => window.kvpreState.runs);
    await page.setInputFiles('#file', path.join(fixtureDir, file));
    return settled(page, runs);
}

describe('the page in Chromium', () => {
    const formats = [
        ['sample-page-g4.tif', 'TIFF'],
        ['sample-page-g3.tif', 'TIFF'],
        ['sample-page-packbits.tif', 'TIFF'],
        ['sample-page-none.tif', 'TIFF'],
        ['sample-page.png', 'PNG'],
        ['sample-page.pbm', 'PBM'],
    ];
    for (const [file, format] of formats) {
        test(`${file}: the native class, averages and corrected bytes`, async () => {
            const page = await openPage();
            const state = await load(page, file);
            assert.equal(state.status, 'done', state.error);
            assert.equal(state.format, format);
            assert.deepEqual([state.width, state.height], [sample.width, sample.height]);
            assert.equal(state.variant, 'simd');
            assert.equal(state.strokeClass, sample.strokeClass);
            assert.equal(state.horizontal, Math.fround(sample.horizontal));
            assert.equal(state.vertical, Math.fround(sample.vertical));
            assert.equal(state.usedClass, sample.strokeClass);
            assert.equal(state.correctedHash, sha256(readFixture(sample.corrected[sample.strokeClass])));
            await page.close();
        });
    }

    test('every forced class gives the native bytes, and back to the measured one', async () => {
        const page = await openPage();
        await load(page, 'sample-page-g4.tif');
        for (const choice of ['0', '1', '2', '3', '4', 'auto']) {
            const runs = await page.evaluate(() => window.kvpreState.runs);
            await page.selectOption('#force', choice);
            const state = await settled(page, runs);
            const strokeClass = choice === 'auto' ? sample.strokeClass : Number(choice);
            assert.equal(state.usedClass, strokeClass);
            assert.equal(state.correctedHash, sha256(readFixture(sample.corrected[strokeClass])), `class ${choice}`);
            assert.equal(state.strokeClass, sample.strokeClass, 'the measured class stays');
            if (strokeClass === 2) assert.deepEqual([state.removed, state.added], [0, 0]);
        }
        await page.selectOption('#force', '4');
        await page.selectOption('#zoom', '2');
        const widths = await page.$$eval('.view canvas', (canvases) => canvases.map((c) => c.style.width));
        assert.deepEqual(widths, Array(3).fill(`${sample.width * 2}px`));
        // Onto the first lines of text; the other two views follow.
        await page.evaluate(() => {
            const view = document.querySelector('.view');
            view.scrollTo(view.scrollWidth * 0.12, view.scrollHeight * 0.13);
        });
        await page.waitForFunction(() => {
            const [a, b] = document.querySelectorAll('.view');
            return a.scrollTop > 0 && a.scrollTop === b.scrollTop;
        });
        mkdirSync(artifacts, { recursive: true });
        await page.screenshot({ path: path.join(artifacts, 'page.png'), fullPage: false });
        await page.close();
    });

    test('a file that is not an image gives a message and keeps the page usable', async () => {
        const page = await openPage();
        const state = await load(page, 'not-an-image.tif');
        assert.equal(state.status, 'error');
        assert.match(await page.textContent('#status'), /Cannot read not-an-image\.tif: this is not a TIFF, PNG or PBM file/);
        const next = await load(page, 'sample-page.pbm');
        assert.equal(next.status, 'done');
        assert.equal(next.strokeClass, sample.strokeClass);
        await page.close();
    });

    test('a file dropped on the page is read like a picked one', async () => {
        const page = await openPage();
        const base64 = Buffer.from(readFixture('sample-page-g4.tif')).toString('base64');
        const runs = await page.evaluate(() => window.kvpreState.runs);
        await page.evaluate((text) => {
            const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
            const transfer = new DataTransfer();
            transfer.items.add(new File([bytes], 'dropped.tif', { type: 'image/tiff' }));
            document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
        }, base64);
        const state = await settled(page, runs);
        assert.equal(state.fileName, 'dropped.tif');
        assert.equal(state.correctedHash, sha256(readFixture(sample.corrected[sample.strokeClass])));
        await page.close();
    });

    test('nothing is fetched from anywhere but the page server', () => {
        assert.ok(requests.length > 0);
        assert.deepEqual(requests.filter((url) => !url.startsWith(`${origin}/`)), []);
    });
});
