// Sorting reads the cells straight from the bytes the rows are kept in: every text must come out as
// the row holds it (escapes, NULL, text beyond the basic plane, long text), and the order must be
// the one the column title promises.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

// The script registers itself on window.EQ; the grid it wraps is not needed here.
globalThis.window = { EQ: { builders: { grid: () => ({}) } } };
new Function(fs.readFileSync(new URL('../../res/js/40-grid-sort.js', import.meta.url), 'utf8'))();
const { columnTexts, sortOrder } = window.EQ;

// Rows as the server sends them: one UTF-8 buffer, each row a JSON array located by its bytes.
function storeOf(rows) {
  const parts = ['['], starts = [], ends = [];
  let length = 1;
  rows.forEach((row, i) => {
    if (i) parts.push(','), ++length;
    const text = JSON.stringify(row);
    starts.push(length);
    parts.push(text);
    length += Buffer.byteLength(text);
    ends.push(length);
  });
  parts.push(']');
  return { bytes: new Uint8Array(Buffer.from(parts.join(''))), starts: Uint32Array.from(starts),
    ends: Uint32Array.from(ends), length: rows.length, edited: new Map(), patches: [] };
}

test('every cell reads back as the row holds it', () => {
  const rows = [
    ['1', '𠀀 a € é', null],
    ['2', 'x"y\\z\t', 'ü'],
    ['3', '设备型号 文本', ''],
    ['4', '长'.repeat(40), '末'],
  ];
  const store = storeOf(rows);
  for (const col of [0, 1, 2]) assert.deepEqual(columnTexts(store, col), rows.map((r) => r[col] ?? ''), `column ${col}`);
});

test('numbers sort as numbers, texts by pinyin, ties in key order', () => {
  const store = storeOf([
    ['10', '惠普', '900'],
    ['2', '联想', '1000'],
    ['7', '惠普', ''],
    ['31', '戴尔', '85.5'],
  ]);
  const keysOf = (order) => [...order].map((i) => ['10', '2', '7', '31'][i]);
  assert.deepEqual(keysOf(sortOrder(store, 0, 0)), ['2', '7', '10', '31'], 'key order');
  assert.deepEqual(keysOf(sortOrder(store, 1, 1)), ['31', '7', '10', '2'], '戴尔 惠普 惠普 联想');
  assert.deepEqual(keysOf(sortOrder(store, 1, -1)), ['2', '7', '10', '31']);
  assert.deepEqual(keysOf(sortOrder(store, 2, 1)), ['7', '31', '10', '2'], 'blank first, then by value');
  // A row edited in the page sorts by what it shows now, beside the rows that hold the same text.
  store.edited.set(3, ['31', '联想', '85.5']);
  assert.deepEqual(keysOf(sortOrder(store, 1, 1)), ['7', '10', '2', '31']);
});
