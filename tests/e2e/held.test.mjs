// A page that holds the register gets only the rows it does not hold yet: adding a record on the
// entry page answers far less than the register, and the grid still shows exactly what a fresh
// session is sent whole; a record another session changed in the middle of the register shows
// when the entry page is entered again. Rows held stay whole while the next answers are written
// into the memory of rows the page no longer holds.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, idle, launchBrowser, openApp, pageErrors, seed, sql, startApp } from './harness.mjs';

// Five chunks of the shared reading (of 1,024 rows), the last one of four rows.
const RECORDS = 4100;

// Every row the entry grid holds, as it shows them, in order.
const shownRows = (page) =>
  page.evaluate(() => {
    const rows = window.EQ.controls.UniDBGrid2.rowStore();
    return Array.from({ length: rows.length }, (_, i) => rows.row(i));
  });

// The decoded size of the answer to the next event request `act` sends.
async function answerSize(page, act) {
  const [response] = await Promise.all([page.waitForResponse((r) => r.url().endsWith('/event')), act()]);
  const size = (await response.body()).length;
  await idle(page);
  return size;
}

test('the entry page sends only the rows the page does not hold', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seed(server.cwd, { types: ['电脑', '打印机'], states: ['在用', '报废'], orgs: ['财务部', '技术部'] });
  sql(server.cwd, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${RECORDS})
    INSERT INTO MainTable SELECT i, '电脑', '型号' || i || '号', '2020-01-02', '联想', '5000', '在用', '财务部',
    CASE WHEN i % 3 THEN '备注 "' || i || '" ]' END FROM n`);
  // A fresh session's entry page: the register as a page that holds nothing is sent it.
  const fresh = async () => {
    const other = await openApp(await launchBrowser(), server.url);
    t.after(() => other.context().close());
    await enter(other, 'Image2', 'UniTabSheet2');
    return other;
  };

  const full = await answerSize(page, () => enter(page, 'Image2', 'UniTabSheet2'));
  assert.equal((await shownRows(page)).length, RECORDS);

  // An add: the new record's chunk comes, the rest is referred to.
  await page.selectOption('[data-name=UniComboBox1] select', { index: 1 });
  await page.fill('[data-name=UniEdit1] input', '新增的型号');
  await page.fill('[data-name=UniEdit2] input', '2026-12-15');
  await page.fill('[data-name=UniEdit3] input', '联想');
  await page.fill('[data-name=uniEdit4] input', '8999');
  await page.selectOption('[data-name=UniComboBox2] select', { index: 0 });
  await page.selectOption('[data-name=UniComboBox3] select', { index: 1 });
  const added = await answerSize(page, () => page.locator('[data-name=UniButton1] button').click());
  assert.ok(added * 20 < full, `the add's answer (${added} bytes) is far smaller than the register's (${full} bytes)`);
  const afterAdd = await shownRows(page);
  assert.equal(afterAdd.length, RECORDS + 1);
  assert.equal(afterAdd[RECORDS][2], '新增的型号');
  await page.locator(`[data-name=UniDBGrid2] .eq-row.eq-current[data-key="${RECORDS + 1}"]`).waitFor();
  const other = await fresh();
  assert.deepEqual(afterAdd, await shownRows(other), 'the same rows as a fresh session is sent');

  // The other session changes a record in the middle chunk on the query page.
  await enter(other, 'Image1', 'UniTabSheet1');
  await other.locator('[data-name=UniEdit7] input').fill('型号1500号');
  await other.locator('[data-name=UniButton2] button').click();
  const model = other.locator('[data-name=UniDBGrid1] .eq-row[data-key="1500"] [data-field="设备型号"]');
  await model.waitFor();
  await model.dblclick();
  await model.locator('input').fill('中间改过');
  await model.locator('input').press('Enter');
  await idle(other);
  assert.equal(sql(server.cwd, 'SELECT 设备型号 FROM MainTable WHERE UUID = 1500'), '中间改过');

  // The first page leaves the entry page and enters it again: the changed chunk comes, the
  // others are referred to.
  await enter(page, 'Image1', 'UniTabSheet1');
  const again = await answerSize(page, () => enter(page, 'Image2', 'UniTabSheet2'));
  assert.ok(again * 3 < full, `re-entering (${again} bytes) sends one chunk of the register's ${full} bytes`);
  const shown = await shownRows(page);
  assert.equal(shown[1499][2], '中间改过');
  assert.equal(await page.locator('[data-name=UniDBGrid2] .eq-row.eq-current').getAttribute('data-key'), '1', 'the first record current after entry');
  const third = await fresh();
  assert.deepEqual(shown, await shownRows(third), 'the same rows as a fresh session is sent');
  assert.equal(shown.length, Number(sql(server.cwd, 'SELECT count(*) FROM MainTable')));
  assert.deepEqual(pageErrors(page), []);
});

// Every row the query grid holds, as the page reads it.
const queryRows = (page) =>
  page.evaluate(() => {
    const rows = window.EQ.controls.UniDBGrid1.rowStore();
    return Array.from({ length: rows.length }, (_, i) => rows.row(i));
  });

test('rows held stay whole while later answers are written into the memory of rows no longer held', { timeout: 180_000 }, async (t) => {
  // Answers of megabytes: the page writes each into the buffer of rows it no longer holds, so a
  // buffer taken while its rows are still held or shown would be overwritten by the next answer.
  const COUNT = 8000;
  const { server, context, page } = await startApp(t);
  seed(server.cwd, { types: ['电脑'], states: ['在用'], orgs: ['财务部'] });
  sql(server.cwd, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT})
    INSERT INTO MainTable SELECT i, '电脑', '型号' || i, '2020-01-02', '联想', '5000', '在用', '财务部',
    '备注 ' || i || ' ' || hex(randomblob(80)) FROM n`);
  const query = async (p) => {
    await p.locator('[data-name=UniButton2] button').click();
    await idle(p);
  };
  const writer = await openApp(context, server.url);
  await enter(writer, 'Image1', 'UniTabSheet1');
  await query(writer);
  await enter(page, 'Image1', 'UniTabSheet1');
  await query(page);
  const expected = await queryRows(page);
  assert.equal(expected.length, COUNT);

  // Each round another session lengthens a remark, so the answer is references around one chunk
  // sent anew, and every row after it lands elsewhere in the new buffer than in the one held.
  for (const [n, key] of [1500, 4100, 7000, 2000].entries()) {
    const value = `改过的备注${n} ${'长'.repeat(40 * (n + 1))}`;
    await writer.evaluate(({ key, value }) =>
      window.EQ.send({ type: 'setCellValue', control: 'UniDBGrid1', key: String(key), col: 8, value }), { key, value });
    await idle(writer);
    expected[key - 1][8] = value;
    await query(page);
    // The first row that differs, if any (a diff of thousands of rows would take minutes to print).
    const rows = await queryRows(page);
    assert.equal(rows.length, COUNT);
    const wrong = rows.findIndex((row, i) => JSON.stringify(row) !== JSON.stringify(expected[i]));
    assert.equal(wrong, -1, `round ${n}: row ${wrong + 1} is ${JSON.stringify(rows[wrong])}, not ${JSON.stringify(expected[wrong])}`);
  }
  assert.deepEqual(pageErrors(page), []);
});
