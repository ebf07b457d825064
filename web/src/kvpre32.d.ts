/** A rectangle of pixels: columns left .. right - 1, rows top .. bottom - 1. */
export interface Region {
    left: number;
    top: number;
    right: number;
    bottom: number;
}

/**
 * A bilevel page: packed rows of `stride` bytes, the most significant bit of
 * a byte the leftmost pixel, a set bit ink. Without `regions` the whole page
 * is one region. Every region must lie inside the page.
 */
export interface Page {
    width: number;
    height: number;
    stride: number;
    data: Uint8Array;
    regions?: Region[];
}

/** Stroke classes: 0 very thin .. 4 very thick. */
export type StrokeClass = 0 | 1 | 2 | 3 | 4;

export interface Measure {
    strokeClass: StrokeClass;
    /** Average ink run along the rows (NaN for a page without regions). */
    horizontal: number;
    /** Average ink run along the columns (NaN for a page without regions). */
    vertical: number;
}

export interface Kvpre32 {
    readonly variant: 'simd' | 'baseline';
    imageType(page: Page): StrokeClass;
    measure(page: Page): Measure;
    /** Any other 32-bit integer class changes nothing. Throws RangeError when out of memory. */
    preProcess(page: Page, strokeClass: number): Page;
    correct(page: Page): StrokeClass;
}

export interface LoadOptions {
    /** Pick the SIMD module (default: when the engine runs it). */
    simd?: boolean;
    /** The module's bytes or URL instead of the packaged file. */
    wasm?: ArrayBuffer | ArrayBufferView | URL | string;
}

export function simdSupported(): boolean;
export function instantiate(options?: LoadOptions): Promise<Kvpre32>;
export function ready(options?: LoadOptions): Promise<Kvpre32>;

export const variant: 'simd' | 'baseline';
export function imageType(page: Page): StrokeClass;
export function measure(page: Page): Measure;
export function preProcess(page: Page, strokeClass: number): Page;
export function correct(page: Page): StrokeClass;

export const StrokeVeryThin: 0;
export const StrokeThin: 1;
export const StrokeNormal: 2;
export const StrokeThick: 3;
export const StrokeVeryThick: 4;
