// The page's answer reader, run by Node without a browser: an answer must read the same whatever
// pieces it arrives in, as a byte stream (read into the reader's own buffer) and as a stream of
// chunks, with every grid's rows located and every cell as written.
import assert from 'node:assert/strict';
import test from 'node:test';
import answerModule from '../../res/js/00-answer.js';

const { readAnswer, locatePayload, resolveRows, parseBytes, AnswerReader } = answerModule;

// Everything the reading of the rows must step over: quotes, backslashes, brackets, commas, braces,
// a tab, a line break, control characters, markup, NULLs, text beyond the basic plane.
const TRICKY = 'a"b\\c],[d\t"e\n𠀀 "]{}';
const ANSWER = JSON.stringify({
  main: { changes: [{ name: 'UniLabel1', props: { caption: '共 3 项 ]}' } }], dialogs: [] },
  rows: {
    UniDBGrid1: {
      rows: [
        ['1', '旧类型', null, '2020', '联想', '5000', null, '撤销的部门', '备注1'],
        ['2', '<img src=x onerror=alert(1)>', '型号2', '2020', '联想', '5000', '在用', '财务部', '\u0001\u001f'],
        ['3', '电脑', '型号3', '2020', '联想', '5000', '在用', '财务部', TRICKY],
      ],
    },
    UniDBGrid2: { remove: ['7', '8'] },
  },
});

// The stream of `bytes` cut before each index of `cuts`: a byte stream or one of chunks.
function streamOf(bytes, cuts, type) {
  return new ReadableStream({
    type,
    start(c) {
      let at = 0;
      for (const k of [...cuts, bytes.length]) {
        if (k > at) c.enqueue(bytes.slice(at, k));
        at = k;
      }
      c.close();
    },
  });
}

// A reading as plain data: located rows decoded as {rows}, payloads that came parsed as {parsed}.
function plain(answer) {
  if (!answer || !answer.rows) return answer;
  const rows = {};
  for (const [name, p] of Object.entries(answer.rows))
    if (p.starts) {
      const list = [...p.starts].map((s, i) => parseBytes(p.bytes, s, p.ends[i]));
      rows[name] = p.keepView ? { keepView: true, rows: list } : { rows: list };
    } else rows[name] = { parsed: p };
  return { ...answer, rows };
}

// What a reading must give: the answer as JSON reads it, rows located and other payloads parsed.
function expected(text) {
  const a = JSON.parse(text);
  for (const [name, p] of Object.entries(a.rows)) if (!Array.isArray(p.rows)) a.rows[name] = { parsed: p };
  return a;
}

// Reads `text` cut at `cuts` both ways; a small size guess makes the held bytes grow meanwhile.
async function readBothWays(text, cuts) {
  const bytes = new TextEncoder().encode(text);
  const got = [];
  for (const type of ['bytes', undefined]) got.push(plain(await readAnswer(streamOf(bytes, cuts, type), 16)));
  return got;
}

test('an answer cut once at every byte reads as a whole one', async () => {
  const n = new TextEncoder().encode(ANSWER).length;
  const want = expected(ANSWER);
  for (let k = 0; k <= n; ++k)
    for (const got of await readBothWays(ANSWER, [k])) assert.deepEqual(got, want, `cut at byte ${k}`);
});

test('every shape of an answer, whole and byte by byte', async () => {
  const shapes = [
    // an error and no rows
    '{"main":{"error":{"text":"失败"}},"rows":{}}',
    // rows before main; a refresh keeping the view; escapes and a "]" inside a cell; a removal
    '{"rows":{"G":{"keepView":true,"rows":[["1",null,""],["2","\\"]\\\\","\\u0001\\n"]]},"H":{"remove":["1","2"]}},"main":{"changes":[]}}',
    // no rows at all, and a row whose character beyond the basic plane is split between pieces
    '{"main":{},"rows":{"G":{"rows":[]},"H":{"rows":[["𠀀]",null]]}}}',
  ];
  for (const text of shapes) {
    const every = [...Array(new TextEncoder().encode(text).length).keys()];
    for (const cuts of [[], every])
      for (const got of await readBothWays(text, cuts)) assert.deepEqual(got, expected(text), `${text} cut at ${cuts.length} bytes`);
  }
});

test('JSON of another layout reads as plain JSON; not an answer or one cut short reads as none', async () => {
  const cases = [
    // rows of no known layout (an empty row) and white space between parts: parsed whole
    ['{"rows":{"G":{"rows":[[]]}} ,"main":{}}', { rows: { G: { parsed: { rows: [[]] } } }, main: {} }],
    ['not json', null],
    ['{"rows":{"G":{"rows":[["1"]', null],
    ['', null],
  ];
  for (const [text, want] of cases) {
    const every = [...Array(new TextEncoder().encode(text).length).keys()];
    for (const cuts of [[], every])
      for (const got of await readBothWays(text, cuts)) assert.deepEqual(got, want, text);
  }
});

test('a payload held whole is located as one that arrived', () => {
  const enc = (o) => new TextEncoder().encode(JSON.stringify(o));
  const rows = [['1', TRICKY, null], ['2', '𠀀', '']];
  for (const keepView of [false, true]) {
    const p = locatePayload(enc(keepView ? { keepView, rows } : { rows }));
    assert.equal(p.keepView, keepView);
    assert.deepEqual([...p.starts].map((s, i) => parseBytes(p.bytes, s, p.ends[i])), rows);
  }
  assert.deepEqual(locatePayload(enc({ remove: ['1'] })), { remove: ['1'] });
  // A list of rows with something after it is not a grid's rows.
  assert.throws(() => locatePayload(new TextEncoder().encode('{"rows":[["1"]],"x":1}')), SyntaxError);
});

// An answer with a new result for G (drawn as it arrives), the same rows again for K (kept for the
// end) and a removal for R, rows before main as the server writes them.
const G_ROWS = Array.from({ length: 60 }, (_, i) => [String(i + 1), `设备${i}`, i % 7 ? TRICKY : null]);
const ARRIVING = JSON.stringify({
  rows: { K: { keepView: true, rows: [['1', 'a']] }, G: { rows: G_ROWS }, R: { remove: ['9'] } },
  main: { changes: [] },
});
// Decodes lent rows as the grid would draw them.
const lentRows = (part) => [...part.starts].map((s, i) => parseBytes(part.bytes, s, part.ends[i]));

test('while an answer arrives only a new result is lent, as a prefix of its rows, at every byte', () => {
  const bytes = new TextEncoder().encode(ARRIVING);
  const reader = new AnswerReader(16);
  let most = 0;
  for (let k = 0; k < bytes.length; ++k) {
    reader.append(bytes.subarray(k, k + 1));
    reader.step();
    for (const part of reader.arriving()) {
      assert.equal(part.grid, 'G', `byte ${k}`);
      const rows = lentRows(part);
      assert.deepEqual(rows, G_ROWS.slice(0, rows.length), `byte ${k}`);
      assert.ok(rows.length >= most, `byte ${k}: rows lent went back`);
      most = rows.length;
    }
  }
  assert.equal(most, G_ROWS.length);
  assert.deepEqual(plain(reader.end()), expected(ARRIVING));
});

test('rows lent while the answer arrives stay readable after the rest is read, from either kind of stream', async () => {
  const bytes = new TextEncoder().encode(ARRIVING);
  const third = Math.floor(bytes.length / 3);
  for (const type of ['bytes', undefined]) {
    // Pieces far enough apart for the reader to lend what it has between them.
    let at = 0;
    const stream = new ReadableStream({
      type,
      async pull(c) {
        await new Promise((r) => setTimeout(r, 80));
        if (at >= bytes.length) { c.close(); c.byobRequest?.respond(0); return; }
        const piece = bytes.slice(at, Math.min(at + third, bytes.length));
        at += piece.length;
        c.enqueue(piece);
      },
    });
    const lent = [];
    const answer = await readAnswer(stream, 16, (parts) => lent.push(...parts));
    assert.ok(lent.length >= 1, `${type}: rows lent while arriving`);
    // Read only now: a buffer handed to a later read would have been taken away (detached).
    for (const part of lent) {
      assert.equal(part.grid, 'G');
      const rows = lentRows(part);
      assert.ok(rows.length > 0 && rows.length <= G_ROWS.length);
      assert.deepEqual(rows, G_ROWS.slice(0, rows.length), `${type}`);
    }
    assert.deepEqual(plain(answer), expected(ARRIVING), `${type}`);
  }
});

// Rows that send only what the grid does not hold: references to runs of the rows of the answer it
// holds (as they came), the rest as rows, resolved into the rows a full answer would have brought.
test('rows referring to the rows held read at every byte, are lent only before the first reference, and resolve to the full rows', async () => {
  const old = [['1', TRICKY, null], ['2', '𠀀', ''], ['3', 'c', 'x'], ['4', 'd', null], ['5', 'e', ']}']];
  const heldText = JSON.stringify({ rows: { G: { token: 5, rows: old } }, main: {} });
  const held = (await readAnswer(streamOf(new TextEncoder().encode(heldText), [], 'bytes'), 16)).rows.G;
  assert.equal(held.token, 5);
  const added = ['6', '新 {"from":0,"count":1}', null];
  const text = JSON.stringify({
    rows: { G: { keepView: true, token: 6, base: 5, rows: [{ from: 2, count: 3 }, added, { from: 0, count: 1 }] } },
    main: { changes: [] },
  });
  const want = [old[2], old[3], old[4], added, old[0]];
  const bytes = new TextEncoder().encode(text);
  const every = [...Array(bytes.length).keys()];
  for (const cuts of [[], every])
    for (const type of ['bytes', undefined]) {
      const p = (await readAnswer(streamOf(bytes, cuts, type), 16)).rows.G;
      const r = resolveRows(p, held);
      assert.deepEqual([...r.starts].map((s, i) => parseBytes(r.bytes, s, r.ends[i])), want);
      assert.equal(r.token, 6);
      assert.equal(r.keepView, true);
      // The resolved rows are one list: the next answer may refer to them in turn.
      assert.deepEqual(JSON.parse('[' + new TextDecoder().decode(r.bytes) + ']'), want);
    }
  // While it arrives, only the rows before the first reference are lent (a new result's first
  // rows); here they are the result's own first two rows.
  const arriving = JSON.stringify({ rows: { G: { token: 8, base: 5, rows: [added, old[1], { from: 0, count: 1 }, added] } } });
  const reader = new AnswerReader(16);
  const abytes = new TextEncoder().encode(arriving);
  let most = 0;
  for (let k = 0; k < abytes.length; ++k) {
    reader.append(abytes.subarray(k, k + 1));
    reader.step();
    for (const part of reader.arriving()) {
      const rows = lentRows(part);
      assert.deepEqual(rows, [added, old[1]].slice(0, rows.length), `byte ${k}`);
      most = Math.max(most, rows.length);
    }
  }
  assert.equal(most, 2);
  const p = locatePayload(new TextEncoder().encode(JSON.stringify({ token: 7, base: 5, rows: [{ from: 4, count: 2 }] })));
  // Rows the grid does not hold (another answer, or beyond its rows) are never made up.
  assert.throws(() => resolveRows(p, held), SyntaxError);
  assert.throws(() => resolveRows({ ...p, base: 4 }, held));
  assert.throws(() => resolveRows(p, null));
  // A reference in rows that name no base is not an answer the page can read.
  assert.throws(() => locatePayload(new TextEncoder().encode('{"rows":[{"from":0,"count":1}]}')), SyntaxError);
});
