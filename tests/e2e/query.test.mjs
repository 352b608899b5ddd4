// The query page in Chromium: entering it, filtering under the mask, editing cells in place through
// their editors (stored, as a reload shows), selecting by check box and by click, deleting after the
// confirmation, answering No, and clearing.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, idle, openApp, pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const TITLES = ['UUID', '设备类型', '设备型号', '购入日期', '购入厂家', '购入初值', '设备状态', '所属部门', '备注'];

function seedRegister(dir) {
  seed(dir, {
    types: ['电脑', '打印机'],
    states: ['在用', '维修'],
    orgs: ['财务部', '技术部'],
    records: [
      [1, '电脑', 'ThinkPad X1', '2020-01-05', '联想', '5000', '在用', '财务部', '三楼'],
      [2, '电脑', 'thinkpad T14', '2021-03-01', '联想', '6000', '在用', '技术部', ''],
      [3, '打印机', 'HP 100', '2019', '惠普', '1200', '维修', '财务部', ''],
      [4, '电脑', 'ThinkCentre', '2022', '联想', '3000', '在用', '技术部', ''],
      [5, '电脑', 'ThinkPad E14', '2023', '联想', '4000', '维修', '技术部', ''],
    ],
  });
}

function storedRow(dir, key) {
  return sql(dir, `SELECT 设备类型, 设备型号 FROM MainTable WHERE UUID = ${key}`);
}

const grid = (page) => page.locator('[data-name=UniDBGrid1]');
const row = (page, key) => grid(page).locator(`.eq-row[data-key="${key}"]`);
const cell = (page, key, field) => row(page, key).locator(`[data-field="${field}"]`);
const keys = (page) => grid(page).locator('.eq-row').evaluateAll((rows) => rows.map((r) => r.dataset.key));
const selectedText = (page, name) => page.locator(`[data-name=${name}] select`).evaluate((s) => s.selectedOptions[0]?.textContent ?? null);

const enterQueryPage = (page) => enter(page, 'Image1', 'UniTabSheet1');

async function query(page) {
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
}

async function confirmDelete(page, answer) {
  await page.locator('[data-name=N4]').click();
  const dialog = page.locator('[data-role=dialog]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('[data-role=title]').textContent(), 'Confirm');
  assert.equal(await dialog.locator('[data-role=text]').textContent(), '是否删除 行 ？');
  await dialog.locator(`[data-button=${answer}]`).click();
  await dialog.waitFor({ state: 'detached' });
  await idle(page);
}

test('query page: filter, edit in place, delete selected, clear', { timeout: 180_000 }, async (t) => {
  const app = await startApp(t); // the first session creates the tables
  const { server, context } = app;
  let { page } = app;
  seedRegister(server.cwd);

  // Entering: nine titled columns, no rows, lists at "<所有>", edits empty.
  await enterQueryPage(page);
  const titles = await grid(page).locator('[data-column] .slick-column-name').allTextContents();
  assert.deepEqual(titles, TITLES);
  assert.equal(await grid(page).locator('.eq-row').count(), 0);
  for (const name of ['UniComboBox4', 'UniComboBox5', 'UniComboBox6'])
    assert.equal(await selectedText(page, name), '<所有>', name);
  for (const name of ['UniEdit7', 'UniEdit8', 'UniEdit9', 'uniEdit10', 'UniEdit11'])
    assert.equal(await page.locator(`[data-name=${name}] input`).inputValue(), '', name);
  assert.equal(await page.locator('[data-name=UniHiddenPanel1]').isVisible(), false);

  // Filter and query; the lime mask stays up until the rows are there.
  await page.selectOption('[data-name=UniComboBox5] select', { label: '在用' });
  await page.locator('[data-name=UniEdit7] input').fill('  thinkpad ');
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/event', async (route) => {
    await held;
    await route.continue();
  });
  await page.locator('[data-name=UniButton2] button').click();
  const mask = page.locator('[data-role=mask]');
  await mask.waitFor();
  assert.equal((await mask.textContent()).trim(), '查询中.....');
  assert.equal(await mask.locator('div').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(0, 255, 0)');
  assert.equal(await mask.locator('div').evaluate((e) => getComputedStyle(e).opacity), '0.77');
  release();
  await row(page, 1).waitFor();
  await mask.waitFor({ state: 'detached' });
  await page.unroute('**/event');
  assert.deepEqual(await keys(page), ['1', '2']);
  // Force fit: the columns reach the grid's right border.
  const lastTitle = await grid(page).locator('[data-column="备注"]').boundingBox();
  const gridBox = await grid(page).boundingBox();
  assert.ok(Math.abs(lastTitle.x + lastTitle.width - (gridBox.x + gridBox.width)) <= 2, 'columns fill the grid');
  await screenshot(page, 'query-filtered');

  // Edit the model through its text editor and the type through its list.
  await cell(page, 1, '设备型号').dblclick();
  const input = cell(page, 1, '设备型号').locator('input');
  await input.fill('X1 Carbon');
  await input.press('Enter');
  await idle(page);
  await cell(page, 1, '设备类型').dblclick();
  await cell(page, 1, '设备类型').locator('select').selectOption({ label: '打印机' });
  await idle(page);
  assert.equal(await cell(page, 1, '设备类型').textContent(), '打印机');
  // The key column has no editor.
  await cell(page, 2, 'UUID').dblclick();
  assert.equal(await cell(page, 2, 'UUID').locator('input').count(), 0);
  assert.equal(storedRow(server.cwd, 1), '打印机|X1 Carbon');

  // A reload is a new session: the query shows the stored values.
  await page.close();
  page = await openApp(context, server.url);
  await enterQueryPage(page);
  await query(page);
  assert.deepEqual(await keys(page), ['1', '2', '3', '4', '5']);
  assert.equal(await cell(page, 1, '设备型号').textContent(), 'X1 Carbon');
  assert.equal(await cell(page, 1, '设备类型').textContent(), '打印机');

  // Select row 2 by its check box and row 3 by Ctrl+click; right-click row 4.
  await row(page, 2).locator('[data-role=select]').click();
  await cell(page, 3, '购入厂家').click({ modifiers: ['Control'] });
  const target = cell(page, 4, '备注');
  const box = await target.boundingBox();
  const at = { x: box.x + 10, y: box.y + 5 };
  await page.mouse.click(at.x, at.y, { button: 'right' });
  const menu = page.locator('[data-name=UniPopupMenu1]');
  await menu.waitFor();
  assert.equal(await page.locator('[data-name=N4]').textContent(), '删除  2  项?');
  const menuBox = await menu.boundingBox();
  assert.ok(Math.abs(menuBox.x - at.x) <= 2 && Math.abs(menuBox.y - at.y) <= 2, `menu at the pointer: ${JSON.stringify(menuBox)} vs ${JSON.stringify(at)}`);
  const itemBox = await page.locator('[data-name=N4]').boundingBox();
  assert.ok(itemBox.y >= menuBox.y && itemBox.y + itemBox.height <= menuBox.y + menuBox.height, 'the item sits inside its menu');
  assert.equal(await row(page, 4).locator('[data-role=select]').isChecked(), false, 'right-click selects nothing');
  assert.equal(await row(page, 2).locator('[data-role=select]').isChecked(), true);
  assert.equal(await row(page, 3).locator('[data-role=select]').isChecked(), true);
  await screenshot(page, 'query-menu');
  await confirmDelete(page, 'Yes');
  assert.deepEqual(await keys(page), ['1', '4', '5']);
  assert.equal(await grid(page).locator('[data-role=select]:checked').count(), 0);
  assert.equal(await grid(page).locator('.eq-row.eq-selected').count(), 0);

  // No: nothing deleted, caption "mrNo".
  await row(page, 5).locator('[data-role=select]').click();
  await cell(page, 5, '设备型号').click({ button: 'right' });
  await page.locator('[data-name=UniPopupMenu1]').waitFor();
  assert.equal(await page.locator('[data-name=N4]').textContent(), '删除  1  项?');
  await confirmDelete(page, 'No');
  assert.equal(await page.locator('[data-role=caption]').textContent(), 'mrNo');
  assert.deepEqual(await keys(page), ['1', '4', '5']);
  assert.equal(sql(server.cwd, 'SELECT group_concat(UUID) FROM MainTable'), '1,4,5');

  // Clear: no rows, filters back to "<所有>" and empty.
  await page.selectOption('[data-name=UniComboBox4] select', { label: '电脑' });
  await page.locator('[data-name=UniEdit11] input').fill('x');
  await page.locator('[data-name=aButton] button').click();
  await idle(page);
  assert.equal(await grid(page).locator('.eq-row').count(), 0);
  assert.equal(await selectedText(page, 'UniComboBox4'), '<所有>');
  assert.equal(await page.locator('[data-name=UniEdit11] input').inputValue(), '');

  assert.deepEqual(pageErrors(page), []);
});
