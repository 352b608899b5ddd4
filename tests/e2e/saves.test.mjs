// Saves that never pretend, in Chromium: a cell edit the server never gets is marked while it is
// retried and, once the page gives up, shows the stored value again with a Chinese message; an edit
// of a record another session deleted says so in Chinese and the row leaves the grid.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, idle, pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const row = (page, key) => page.locator(`[data-name=UniDBGrid1] .eq-row[data-key="${key}"]`);
const cell = (page, key, field) => row(page, key).locator(`[data-field="${field}"]`);

async function editCell(page, key, field, text) {
  await cell(page, key, field).dblclick();
  const input = cell(page, key, field).locator('input');
  await input.fill(text);
  await input.press('Enter');
}

test('saves: a deleted record and a stopped server are told, never shown as saved', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t); // the first session creates the tables
  seed(server.cwd, {
    types: ['电脑'], states: ['在用'], orgs: ['财务部'],
    records: [
      [1, '电脑', 'X1', '2020', '联想', '5000', '在用', '财务部', '三楼'],
      [2, '电脑', 'T14', '2021', '联想', '6000', '在用', '财务部', ''],
    ],
  });
  await enter(page, 'Image1', 'UniTabSheet1');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);

  // Another session deletes record 2; editing it is refused in Chinese and the row goes.
  sql(server.cwd, 'DELETE FROM MainTable WHERE UUID = 2');
  await editCell(page, 2, '设备型号', 'T15');
  const error = page.locator('[data-role=error]');
  await error.waitFor();
  assert.equal(await error.locator('[data-role=text]').textContent(), '记录 2 已不存在（可能已被其他用户删除），修改没有保存');
  await error.locator('[data-button=OK]').click();
  await row(page, 2).waitFor({ state: 'detached' });
  assert.equal(await row(page, 1).count(), 1);

  // The server stops: the edit is marked as not saved while the page retries, and after at most
  // 30 s of retrying the cell shows the stored value and the user is told.
  assert.equal((await server.stop()).code, 0);
  const started = Date.now();
  await editCell(page, 1, '备注', '含底座,HDMI线');
  await page.locator('[data-name=UniDBGrid1] .eq-unsaved').waitFor();
  assert.equal(await cell(page, 1, '备注').textContent(), '含底座,HDMI线');
  await screenshot(page, 'saves-retrying');
  await error.waitFor({ timeout: 45_000 });
  const waited = Date.now() - started;
  assert.ok(waited <= 33_000, `gave up after ${waited} ms`);
  assert.equal(await error.locator('[data-role=text]').textContent(), '无法连接服务器，修改没有保存：备注 仍是原来的值“三楼”。');
  assert.equal(await cell(page, 1, '备注').textContent(), '三楼');
  assert.equal(await page.locator('[data-name=UniDBGrid1] .eq-unsaved').count(), 0);
  await screenshot(page, 'saves-not-saved');
  assert.deepEqual(pageErrors(page), []);
});
