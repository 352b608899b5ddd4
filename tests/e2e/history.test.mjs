// The history of changes in Chromium: rows deleted by mistake come back through the history view
// opened from the grid's menu; an undo asks nothing, a second undo of the same delete is refused
// with its reason, and Escape closes the view.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, idle, keys, pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const ROWS = [
  [1, '电脑', 'X1', '2020', '联想', '5000', '在用', '财务部', '三楼'],
  [2, '电脑', 'T14', '2021', '联想', '6000', '在用', '技术部', ''],
  [3, '打印机', 'HP 100', '2019', '惠普', '1200', '维修', '财务部', null],
  [4, '电脑', 'E14', '2022', '联想', '3000', '在用', '技术部', ''],
];

const row = (page, key) => page.locator(`[data-name=UniDBGrid1] .eq-row[data-key="${key}"]`);
const stored = (dir) => sql(dir, "SELECT UUID, 设备类型, 设备型号, IFNULL(备注, 'NULL') FROM MainTable ORDER BY UUID");

async function openHistory(page, key) {
  await row(page, key).locator('[data-field="设备型号"]').click({ button: 'right' });
  const menu = page.locator('[data-name=UniPopupMenu1]');
  await menu.waitFor();
  // The written item stays first; the history item follows it.
  const items = await menu.locator('.eq-menuitem').evaluateAll((els) => els.map((e) => e.dataset.action || e.dataset.name));
  assert.equal(items[0], 'N4');
  assert.ok(items.indexOf('history') > 0, `menu items: ${items}`);
  await menu.locator('[data-action=history]').click();
  await page.locator('[data-role=history]').waitFor();
  await idle(page);
}

test('rows deleted by mistake come back from the history', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seed(server.cwd, { types: ['电脑', '打印机'], states: ['在用', '维修'], orgs: ['财务部', '技术部'], records: ROWS });
  const before = stored(server.cwd);

  await enter(page, 'Image1', 'UniTabSheet1');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  await row(page, 2).locator('[data-role=select]').click();
  await row(page, 3).locator('[data-role=select]').click();
  await row(page, 1).locator('[data-field="设备型号"]').click({ button: 'right' });
  await page.locator('[data-name=N4]').click();
  await page.locator('[data-role=dialog] [data-button=Yes]').click();
  await idle(page);
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['1', '4']);

  // Nothing selected now: the history of the whole register, newest first.
  await openHistory(page, 1);
  const entries = page.locator('[data-role=history-entry]');
  assert.equal(await entries.count(), 1, 'rows written by another tool have no history');
  assert.match(await entries.first().textContent(), /删除 2 条/);
  await screenshot(page, 'history-view');

  await entries.first().locator('[data-action=undo]').click();
  await idle(page);
  assert.equal(await page.locator('[data-role=dialog]').count(), 0, 'an undo asks no question');
  assert.equal(stored(server.cwd), before, 'the rows are back with their keys and every field');
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['1', '2', '3', '4']);
  // The undo is the newest operation; the delete cannot be undone a second time.
  assert.equal(await entries.count(), 2);
  assert.match(await entries.nth(0).textContent(), /撤销 #1/);
  await entries.nth(1).locator('[data-action=undo]').click();
  const error = page.locator('[data-role=error]');
  await error.waitFor();
  assert.match(await error.locator('[data-role=text]').textContent(), /不能撤销.*#2/);
  await error.locator('[data-button=OK]').click();
  assert.equal(stored(server.cwd), before);

  await page.keyboard.press('Escape');
  await page.locator('[data-role=history]').waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors(page), []);
});
