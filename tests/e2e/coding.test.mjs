// The register's rows reach Chromium whole in every coding the server may send them in: gzip, as a
// browser on an office's plain-http address asks for it (the rows' chunks, compressed once, spliced
// into one gzip member between the answer's own blocks), zstd (the chunks' frames between the
// answer's own), and plain. Thousands of rows make several chunks; another session's edit, add and
// delete make some chunks new and leave the others as they were sent before.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, idle, openApp, seed, startApp } from './harness.mjs';

const COUNT = 2600; // two full chunks and part of a third

function records() {
  const rows = [];
  for (let i = 1; i <= COUNT; ++i)
    rows.push([i, i % 3 ? '电脑' : '打印机', `型号${i}"<x>`, '2020-01-01', `厂家${i % 17}`, String(i * 10), '在用', '财务部', i % 11 ? `备注 ${'长'.repeat(i % 40)}` : null]);
  return rows;
}

async function queryAll(page) {
  await enter(page, 'Image1', 'UniTabSheet1');
  const answered = page.waitForResponse((r) => r.url().endsWith('/event') && (r.request().postData() ?? '').includes('UniButton2'));
  await page.locator('[data-name=UniButton2] button').click();
  const response = await answered;
  await idle(page);
  return (await response.allHeaders())['content-encoding'] ?? '';
}

// Every row the grid holds, as the page reads it.
const held = (page) =>
  page.evaluate(() => {
    const store = window.EQ.controls.UniDBGrid1.rowStore();
    const out = [];
    for (let i = 0; i < store.length; ++i) out.push(store.row(i).map((v) => (v === null ? null : String(v))));
    return out;
  });

test('the whole register arrives intact with gzip, zstd and plain, before and after other sessions write', async (t) => {
  const { server, context, page } = await startApp(t);
  const expected = records().map((r) => r.map((v) => (v === null ? null : String(v))));
  seed(server.cwd, { types: ['电脑', '打印机'], states: ['在用'], orgs: ['财务部'] });
  const all = records();
  for (let i = 0; i < all.length; i += 400) seed(server.cwd, { records: all.slice(i, i + 400) }); // a command line's length
  const writer = await openApp(context, server.url);

  const rounds = [
    { accept: 'gzip, deflate', coding: 'gzip' },
    { accept: 'gzip, deflate, br, zstd', coding: 'zstd' },
    { accept: 'identity', coding: '' },
  ];
  // A page that holds none of the register gets it whole.
  for (const round of rounds) {
    await context.setExtraHTTPHeaders({ 'Accept-Encoding': round.accept });
    const fresh = await openApp(context, server.url);
    assert.equal(await queryAll(fresh), round.coding, `${round.accept}: the coding sent`);
    assert.deepEqual(await held(fresh), expected, `${round.accept}: the rows`);
    await fresh.close();
  }

  // The other session edits a row in the middle chunk through its grid before each answer: the
  // reading follows, and the answer carries that chunk anew between references to the chunks the
  // page holds from the answer before.
  await queryAll(page);
  await queryAll(writer);
  for (const [n, round] of rounds.entries()) {
    const value = `改过的备注${n}`;
    await writer.evaluate((value) =>
      window.EQ.send({ type: 'setCellValue', control: 'UniDBGrid1', key: '1500', col: 8, value }), value);
    await idle(writer);
    expected[1499][8] = value;
    await context.setExtraHTTPHeaders({ 'Accept-Encoding': round.accept });
    assert.equal(await queryAll(page), round.coding, `${round.accept}: the coding sent after the edit`);
    assert.deepEqual(await held(page), expected, `${round.accept}: the rows after the edit`);
  }
});
