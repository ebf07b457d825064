// The page: reads a dropped file, measures and corrects it with the
// library in this browser, and draws the page before and after and what
// changed. window.kvpreState holds what it last did, for the browser test.
import { UnreadableFile, clearPadding, decodePage, encodePbmPage, encodePngPage } from './decode.js';

const CLASS_NAMES = ['very thin', 'thin', 'normal', 'thick', 'very thick'];
const $ = (id) => document.getElementById(id);
const state = { status: 'loading', runs: 0 };
window.kvpreState = state;

let kvpre = null;
let current = null; // { name, page (as decoded), measured, corrected }

const STEPS = ['reading', 'decoding', 'measuring', 'correcting', 'drawing'];

function showStatus(text, isError = false) {
    $('status').textContent = text;
    $('status').classList.toggle('error', isError);
}

async function step(index, detail) {
    const progress = $('progress');
    progress.hidden = false;
    progress.value = index;
    showStatus(`${STEPS[index][0].toUpperCase()}${STEPS[index].slice(1)} ${detail}…`);
    // Lets the browser paint the progress before the work goes on.
    await new Promise((resolve) => setTimeout(resolve, 0));
}

function fail(message) {
    state.status = 'error';
    state.error = message;
    $('progress').hidden = true;
    showStatus(message, true);
}

function copyOf(page) {
    return { width: page.width, height: page.height, stride: page.stride, data: page.data.slice() };
}

// Colours as little-endian RGBA words.
const WHITE = 0xffffffff;
const BLACK = 0xff000000;
const RED = 0xff0000dd;
const BLUE = 0xffff6600;

function paint(canvas, page, colour) {
    canvas.width = page.width;
    canvas.height = page.height;
    const context = canvas.getContext('2d');
    const image = context.createImageData(page.width, page.height);
    const words = new Uint32Array(image.data.buffer);
    for (let y = 0; y < page.height; y++) {
        const row = y * page.stride;
        const out = y * page.width;
        for (let x = 0; x < page.width; x++) words[out + x] = colour(row + (x >> 3), 0x80 >> (x & 7));
    }
    context.putImageData(image, 0, 0);
}

function draw() {
    const { page, corrected } = current;
    paint($('before'), page, (at, bit) => (page.data[at] & bit ? BLACK : WHITE));
    paint($('after'), corrected, (at, bit) => (corrected.data[at] & bit ? BLACK : WHITE));
    paint($('diff'), page, (at, bit) => {
        const was = page.data[at] & bit;
        const is = corrected.data[at] & bit;
        if (was && is) return BLACK;
        if (was) return RED;
        return is ? BLUE : WHITE;
    });
    applyZoom();
}

function applyZoom() {
    const zoom = $('zoom').value;
    const views = document.querySelector('.views');
    views.classList.toggle('fit', zoom === 'fit');
    for (const canvas of views.querySelectorAll('canvas')) {
        canvas.style.width = zoom === 'fit' ? '' : `${(canvas.width * Number(zoom)) / devicePixelRatio}px`;
    }
}

function countChanges(before, after) {
    let removed = 0;
    let added = 0;
    for (let i = 0; i < before.data.length; i++) {
        const gone = before.data[i] & ~after.data[i];
        const come = after.data[i] & ~before.data[i];
        for (let b = gone; b; b &= b - 1) removed++;
        for (let b = come; b; b &= b - 1) added++;
    }
    return { removed, added };
}

// Corrects a copy of the decoded page for the chosen class and draws it.
async function correctAs(choice) {
    const strokeClass = choice === 'auto' ? current.measured.strokeClass : Number(choice);
    state.status = 'working';
    await step(3, `as class ${strokeClass}`);
    const corrected = copyOf(current.page);
    kvpre.preProcess(corrected, strokeClass);
    current.corrected = corrected;
    await step(4, current.name);
    draw();
    const { removed, added } = countChanges(current.page, corrected);
    $('applied').textContent = `Corrected as class ${strokeClass} (${CLASS_NAMES[strokeClass]}): ` +
        `${removed.toLocaleString('en')} ink pixels removed, ${added.toLocaleString('en')} added.`;
    Object.assign(state, { usedClass: strokeClass, corrected: corrected.data, removed, added });
    state.runs++;
    state.status = 'done';
    $('progress').hidden = true;
    showStatus(`Done: ${current.name}.`);
}

async function open(file) {
    if (!kvpre) return;
    try {
        state.status = 'working';
        await step(0, file.name);
        const bytes = new Uint8Array(await file.arrayBuffer());
        await step(1, file.name);
        let page;
        try {
            page = decodePage(bytes);
        } catch (error) {
            if (error instanceof UnreadableFile) return fail(`Cannot read ${file.name}: ${error.message}.`);
            throw error;
        }
        await step(2, file.name);
        const measured = kvpre.measure(page);
        current = { name: file.name, page, measured, corrected: null };
        Object.assign(state, {
            fileName: file.name, format: page.format, width: page.width, height: page.height, stride: page.stride,
            strokeClass: measured.strokeClass, horizontal: measured.horizontal, vertical: measured.vertical,
            variant: kvpre.variant, error: null,
        });
        $('file-name').textContent = `${file.name} (${page.format}${page.note ? `, ${page.note}` : ''})`;
        $('size').textContent = `${page.width} × ${page.height} pixels`;
        $('class').textContent = `${measured.strokeClass} (${CLASS_NAMES[measured.strokeClass]})`;
        $('horizontal').textContent = measured.horizontal.toFixed(3);
        $('vertical').textContent = measured.vertical.toFixed(3);
        $('engine').textContent = kvpre.variant === 'simd' ? 'WebAssembly with SIMD' : 'WebAssembly (no SIMD)';
        $('result').hidden = false;
        await correctAs($('force').value);
    } catch (error) {
        fail(`Cannot process ${file.name}: ${error?.message ?? error}.`);
    }
}

function download(bytes, suffix, type) {
    const base = current.name.replace(/\.[^.]*$/, '');
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes], { type }));
    link.download = `${base}-corrected.${suffix}`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

function savable() {
    // Bits past the last pixel of a row are the library's scratch, not ink.
    return clearPadding(copyOf(current.corrected));
}

function wire() {
    const drop = $('drop');
    drop.addEventListener('dragover', (event) => {
        event.preventDefault();
        drop.classList.add('over');
    });
    drop.addEventListener('dragleave', () => drop.classList.remove('over'));
    drop.addEventListener('drop', (event) => {
        event.preventDefault();
        drop.classList.remove('over');
        const [file] = event.dataTransfer.files;
        if (file) open(file);
    });
    $('file').addEventListener('change', () => {
        const [file] = $('file').files;
        if (file) open(file);
    });
    $('force').addEventListener('change', () => current && correctAs($('force').value));
    $('zoom').addEventListener('change', applyZoom);
    // The three views scroll together, so that the same spot is compared.
    const views = [...document.querySelectorAll('.view')];
    let syncing = false;
    for (const view of views) {
        view.addEventListener('scroll', () => {
            if (syncing) return;
            syncing = true;
            for (const other of views) {
                if (other !== view) [other.scrollLeft, other.scrollTop] = [view.scrollLeft, view.scrollTop];
            }
            syncing = false;
        });
    }
    $('save-png').addEventListener('click', () => current && download(encodePngPage(savable()), 'png', 'image/png'));
    $('save-pbm').addEventListener('click', () => current && download(encodePbmPage(savable()), 'pbm', 'image/x-portable-bitmap'));
}

wire();
try {
    kvpre = await import('kvpre32');
    state.status = 'ready';
    state.variant = kvpre.variant;
    showStatus('Ready: drop or pick a file.');
} catch (error) {
    fail(`The library did not load: ${error?.message ?? error}.`);
}
