// Finding and ordering on the query page in Chromium: the count line under each grid after every
// kind of change, the search field with the filters (Enter runs the query, the export holds what
// the grid shows), ranges, and sorting by a column title.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';
import { enter, idle, keys, pageErrors, seed, sql, startApp } from './harness.mjs';

const RECORDS = [
  [1, '电脑', 'ThinkPad X1', '2020-01-05', '联想', '5000', '在用', '财务部', '三楼'],
  [2, '打印机', 'HP_100', '2021-03', '惠普', '800', '维修', '技术部', '50%折扣'],
  [3, '电脑', 'T14', '2021/3/15', '戴尔', '12000', '在用', '技术部', ''],
  [4, '投影仪', 'X', '2021年6月', '爱普生', '1200.5', '维修', '财务部', '会议室'],
  [5, '电脑', 'Y', '2022', '奥图码', '95', '在用', '财务部', 'a_b'],
];

const queryCount = (page) => page.locator('[data-name=QueryBar] [data-role=count]');
const titleOf = (page, title) => page.locator('[data-name=UniDBGrid1] .slick-header-column').filter({ hasText: title });

async function runQuery(page) {
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
}

async function download(page) {
  const [event] = await Promise.all([page.waitForEvent('download'), page.locator('[data-name=UniButton3] button').click()]);
  return new TextDecoder('gb18030').decode(fs.readFileSync(await event.path()));
}

test('query page: count line, search, ranges, export of what is shown', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seed(server.cwd, { types: ['电脑', '打印机', '投影仪'], states: ['在用', '维修'], orgs: ['财务部', '技术部'], records: RECORDS });
  await enter(page, 'Image1', 'UniTabSheet1');
  await page.locator('[data-name=QueryBar]').waitFor();
  assert.equal(await queryCount(page).textContent(), '共 0 条，已选 0 条');

  // The grid keeps at least its designed 303 pixels at the designed window size; the bar is below it.
  const gridBox = await page.locator('[data-name=UniDBGrid1]').boundingBox();
  const barBox = await page.locator('[data-name=QueryBar]').boundingBox();
  assert.ok(gridBox.height >= 303, `grid ${gridBox.height}px high`);
  assert.ok(barBox.y >= gridBox.y + gridBox.height - 1, 'bar below the grid');

  await runQuery(page);
  assert.equal(await queryCount(page).textContent(), '共 5 条，已选 0 条');
  await page.locator('[data-name=UniDBGrid1] .eq-row[data-key="2"] [data-role=select]').click();
  await page.locator('[data-name=UniDBGrid1] .eq-row[data-key="4"] [data-role=select]').click();
  assert.equal(await queryCount(page).textContent(), '共 5 条，已选 2 条');

  // Delete the two: the count follows.
  await page.locator('[data-name=UniDBGrid1] .eq-row[data-key="1"] [data-field="设备型号"]').click({ button: 'right' });
  await page.locator('[data-name=N4]').click();
  await page.locator('[data-role=dialog] [data-button=Yes]').click();
  await idle(page);
  assert.equal(await queryCount(page).textContent(), '共 3 条，已选 0 条');

  // Search with a filter; Enter in the search field runs the query; the export holds the same rows.
  const search = page.locator('[data-name=SearchEdit] input');
  await search.fill('电脑');
  await page.locator('[data-name=uniEdit10] input').fill('>=100');
  await search.press('Enter');
  await idle(page);
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['1', '3']);
  assert.equal(await queryCount(page).textContent(), '共 2 条，已选 0 条');
  const csv = await download(page);
  assert.deepEqual(csv.trim().split('\r\n').slice(1).map((line) => line.split(',')[0]), ['1', '3']);

  // Enter in a filter field; a literal underscore; a month range.
  await page.locator('[data-name=uniEdit10] input').fill('');
  await search.fill('_');
  await page.locator('[data-name=UniEdit8] input').fill('2020..2022-01');
  await page.locator('[data-name=UniEdit8] input').press('Enter');
  await idle(page);
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['5']);

  // A malformed range: a Chinese message, and no rows.
  await search.fill('');
  await page.locator('[data-name=UniEdit8] input').fill('2021-13');
  await runQuery(page);
  const error = page.locator('[data-role=error]');
  assert.match(await error.locator('[data-role=text]').textContent(), /月份 13 不在 1 到 12 之间/);
  await error.locator('[data-button=OK]').click();
  assert.equal(await queryCount(page).textContent(), '共 0 条，已选 0 条');

  // The entry page's grid has its count line too (no selection there).
  await enter(page, 'Image2', 'UniTabSheet2');
  const entryCount = page.locator('[data-name=EntryBar] [data-role=count]');
  assert.equal(await entryCount.textContent(), '共 3 条');
  assert.deepEqual(pageErrors(page), []);
});

test('query page: sorting by a column title, and back to key order', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seed(server.cwd, {
    types: ['电脑'], states: ['在用'], orgs: ['财务部'],
    records: [...RECORDS, [6, '电脑', 'Z', '2023', '阿里', '未知', '在用', '财务部', '']],
  });
  await enter(page, 'Image1', 'UniTabSheet1');
  await runQuery(page);
  const order = () => keys(page, 'UniDBGrid1');

  // Text by pinyin: 阿里 a, 奥图码 ao, 爱普生 ai, 戴尔 dai, 惠普 hui, 联想 lian.
  const supplier = titleOf(page, '购入厂家');
  await supplier.click();
  assert.equal(await supplier.getAttribute('aria-sort'), 'ascending');
  const texts = ['阿里', '奥图码', '爱普生', '戴尔', '惠普', '联想'].sort(new Intl.Collator('zh-CN').compare);
  const byText = Object.fromEntries(RECORDS.map((r) => [r[4], String(r[0])]).concat([['阿里', '6']]));
  assert.deepEqual(await order(), texts.map((s) => byText[s]));
  await supplier.click();
  assert.equal(await supplier.getAttribute('aria-sort'), 'descending');
  assert.deepEqual(await order(), texts.map((s) => byText[s]).reverse());
  await supplier.click();
  assert.equal(await supplier.getAttribute('aria-sort'), null);
  assert.deepEqual(await order(), ['1', '2', '3', '4', '5', '6']);

  // A column with a word in it sorts as text ("12000" before "95"); without it, as numbers.
  const value = titleOf(page, '购入初值');
  await value.click();
  assert.deepEqual(await order(), ['4', '3', '1', '2', '5', '6']);
  await page.locator('[data-name=UniDBGrid1] .eq-row[data-key="6"] [data-role=select]').click();
  await page.locator('[data-name=SearchEdit] input').fill('00');
  await runQuery(page);
  assert.equal(await value.getAttribute('aria-sort'), null, 'a new result comes in key order');
  await value.click();
  assert.deepEqual(await order(), ['2', '4', '1', '3']);
  await value.click();
  assert.deepEqual(await order(), ['3', '1', '4', '2']);

  // The selection goes with its rows.
  await page.locator('[data-name=UniDBGrid1] .eq-row[data-key="4"] [data-role=select]').click();
  await value.click();
  assert.deepEqual(await order(), ['1', '2', '3', '4']);
  assert.equal(await page.locator('[data-name=UniDBGrid1] .eq-row[data-key="4"] [data-role=select]').isChecked(), true);
  assert.equal(await queryCount(page).textContent(), '共 4 条，已选 1 条');
  assert.deepEqual(pageErrors(page), []);
});

test('query page: change many records at once, and print the selection', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seed(server.cwd, { types: ['电脑', '打印机', '投影仪'], states: ['在用', '维修'], orgs: ['财务部', '技术部'], records: RECORDS });
  await enter(page, 'Image1', 'UniTabSheet1');
  await runQuery(page);
  const grid = page.locator('[data-name=UniDBGrid1]');
  for (const key of ['1', '4']) await grid.locator(`.eq-row[data-key="${key}"] [data-role=select]`).click();
  await grid.locator('.eq-row[data-key="2"] [data-field="备注"]').click({ button: 'right' });
  await page.locator('[data-action=bulk-change]').click();
  const dialog = page.locator('[data-role=bulk]');
  await dialog.locator('select[data-role=field]').selectOption({ label: '所属部门' });
  assert.equal(await dialog.locator('[data-role=value]').evaluate((e) => e.tagName), 'SELECT');
  assert.deepEqual(await dialog.locator('[data-role=value] option').allTextContents(), ['财务部', '技术部']);
  assert.match(await dialog.textContent(), /2 条/);
  await dialog.locator('[data-role=value]').selectOption({ label: '技术部' });
  await dialog.locator('[data-button=Yes]').click();
  await idle(page);
  assert.equal(sql(server.cwd, 'SELECT group_concat(UUID) FROM MainTable WHERE 所属部门 = \'技术部\' ORDER BY UUID'), '1,2,3,4');
  assert.equal(await grid.locator('.eq-row[data-key="4"] [data-field="所属部门"]').textContent(), '技术部');
  assert.equal(await grid.locator('.eq-row[data-key="5"] [data-field="所属部门"]').textContent(), '财务部');

  // A free-text field takes an input; No changes nothing.
  await grid.locator('.eq-row[data-key="2"] [data-field="备注"]').click({ button: 'right' });
  await page.locator('[data-action=bulk-change]').click();
  await dialog.locator('select[data-role=field]').selectOption({ label: '备注' });
  assert.equal(await dialog.locator('[data-role=value]').evaluate((e) => e.tagName), 'INPUT');
  await dialog.locator('[data-role=value]').fill('待盘点');
  await dialog.locator('[data-button=No]').click();
  await idle(page);
  assert.equal(sql(server.cwd, "SELECT count(*) FROM MainTable WHERE 备注 = '待盘点'"), '0');

  // Print: the two selected records, the filter and the count at the top.
  await grid.locator('.eq-row[data-key="2"] [data-field="备注"]').click({ button: 'right' });
  await page.locator('[data-action=print]').click();
  const view = page.locator('[data-role=print]');
  assert.equal(await view.locator('table').count(), 1);
  assert.equal(await view.locator('tbody tr').count(), 2);
  assert.deepEqual(await view.locator('thead th').allTextContents(), ['UUID', '设备类型', '设备型号', '购入日期', '购入厂家', '购入初值', '设备状态', '所属部门', '备注']);
  assert.match(await view.textContent(), /已选 2 条/);
  assert.deepEqual(pageErrors(page), []);
});
