// Both WebAssembly modules against the native build: the same class, the
// same run averages to the last bit and the same bytes for every class, on
// random pages with random regions, on stroke pages of every class and on
// the bundled sample page.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { instantiate } from '../src/kvpre32.js';
import { loadCases, pageOf, readFixture } from './fixtures.js';

const cases = loadCases();

test('the fixtures answer every class and hold the sample page', () => {
    assert.deepEqual([...new Set(cases.map((c) => c.strokeClass))].sort(), [0, 1, 2, 3, 4]);
    assert.ok(cases.some((c) => c.name === 'sample-page'));
});

// First differing byte, so that a failure says where.
function assertSameBytes(actual, expected, what) {
    assert.equal(actual.length, expected.length, `${what}: length`);
    const at = actual.findIndex((byte, i) => byte !== expected[i]);
    assert.equal(at, -1, `${what}: first difference at byte ${at}`);
}

for (const simd of [true, false]) {
    describe(simd ? 'simd module' : 'baseline module', async () => {
        const kvpre = await instantiate({ simd });

        test('is the module asked for', () => assert.equal(kvpre.variant, simd ? 'simd' : 'baseline'));

        for (const c of cases) {
            test(c.name, () => {
                assert.equal(kvpre.imageType(pageOf(c)), c.strokeClass, 'imageType');
                const measured = kvpre.measure(pageOf(c));
                assert.equal(measured.strokeClass, c.strokeClass, 'measure: class');
                assert.equal(measured.horizontal, Math.fround(c.horizontal), 'row average');
                assert.equal(measured.vertical, Math.fround(c.vertical), 'column average');
                c.corrected.forEach((file, strokeClass) => {
                    const page = pageOf(c);
                    assert.equal(kvpre.preProcess(page, strokeClass), page);
                    assertSameBytes(page.data, readFixture(file), `class ${strokeClass}`);
                });
                const page = pageOf(c);
                assert.equal(kvpre.correct(page), c.strokeClass, 'correct: class');
                assertSameBytes(page.data, readFixture(c.corrected[c.strokeClass]), 'correct: bytes');
            });
        }
    });
}
