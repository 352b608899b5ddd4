// The entry page in Chromium: an empty required field turns red with its dialog and gets its colour
// back on OK; a successful add masks the grid, then shows the new records at the end, current and in
// view.
import assert from 'node:assert/strict';
import test from 'node:test';
import { pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const RED = 'rgb(255, 0, 0)';
const CREAM = 'rgb(255, 251, 240)';
const WHITE = 'rgb(255, 255, 255)';
const EXISTING = 40; // more than the grid shows at once, so the last record must be scrolled to

function seedRegister(dir) {
  const records = [];
  for (let i = 1; i <= EXISTING; ++i) records.push([null, '电脑', `旧${i}`, '2020', '厂', '1', '在用', '财务部', '']);
  seed(dir, { types: ['电脑', '打印机'], states: ['在用', '报废'], orgs: ['财务部', '技术部'], records });
}

const background = (page, name) =>
  page.locator(`[data-name=${name}] input, [data-name=${name}] select`).evaluate((e) => getComputedStyle(e).backgroundColor);

async function answerOk(page, text) {
  const dialog = page.locator('[data-role=dialog]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('[data-role=title]').textContent(), 'Confirm');
  assert.equal(await dialog.locator('[data-role=text]').textContent(), text);
  assert.equal(await dialog.locator('button').count(), 1);
  await dialog.locator('[data-button=OK]').click();
  await dialog.waitFor({ state: 'detached' });
  // The dialog goes at the click; what its answer changes (a field's colour) comes with the answer
  // to the OK, after it.
  await page.evaluate(() => window.EQ.idle());
}

test('entry page: required fields, then adding two records', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t); // the first session creates the tables
  seedRegister(server.cwd);

  await page.locator('[data-name=Image2]').click();
  await page.locator('[data-name=UniPageControl1][data-active=UniTabSheet2]').waitFor();
  const grid = page.locator('[data-name=UniDBGrid2]');
  await grid.locator(`.eq-row[data-key="1"]`).waitFor();
  assert.equal(await page.locator('[data-name=UniSimplePanel1]').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(0, 120, 215)');
  assert.equal(await page.locator('[data-name=uniEdit6] input').inputValue(), '1');
  assert.equal(await page.locator('[data-name=UniComboBox1] select').evaluate((s) => s.selectedIndex), -1);
  assert.equal(await grid.locator('.eq-row.eq-current').getAttribute('data-key'), '1', 'first record current after entry');
  // Required markers: on an empty required field, not on the optional remark.
  for (const name of ['UniComboBox1', 'UniEdit1', 'uniEdit4', 'UniComboBox3'])
    assert.ok(await page.locator(`[data-name=${name}].eq-invalid`).count(), `${name} is flagged`);
  assert.equal(await page.locator('[data-name=UniEdit5].eq-invalid').count(), 0);
  assert.equal(await page.locator('[data-name=UniEdit1] .eq-required-mark').isVisible(), true);
  assert.equal(await page.locator('[data-name=UniEdit5] .eq-required-mark').isVisible(), false, 'no marker on the remark');

  // Nothing filled: the type list is reported and painted red; OK gives it its white back.
  const add = page.locator('[data-name=UniButton1] button');
  assert.equal(await add.textContent(), '添加');
  await add.click();
  await page.locator('[data-role=dialog]').waitFor();
  assert.equal(await background(page, 'UniComboBox1'), RED);
  assert.equal(await background(page, 'UniEdit1'), CREAM, 'only the first empty field turns red');
  await answerOk(page, '【设备类型】 不能为空！');
  assert.equal(await background(page, 'UniComboBox1'), WHITE);

  // Type chosen, model empty: the model turns red, then cream again.
  await page.selectOption('[data-name=UniComboBox1] select', { index: 1 });
  await add.click();
  await page.locator('[data-role=dialog]').waitFor();
  assert.equal(await background(page, 'UniEdit1'), RED);
  await screenshot(page, 'entry-required');
  await answerOk(page, '【设备型号】 不能为空！');
  assert.equal(await background(page, 'UniEdit1'), CREAM);
  assert.equal(await grid.locator('.eq-row').first().getAttribute('data-key'), '1', 'the grid was not reloaded');

  // Everything filled, count 2.
  await page.fill('[data-name=UniEdit1] input', 'ThinkPad X1');
  await page.fill('[data-name=UniEdit2] input', '2024-03-01');
  await page.fill('[data-name=UniEdit3] input', '联想');
  await page.fill('[data-name=uniEdit4] input', '8999');
  await page.selectOption('[data-name=UniComboBox2] select', { index: 0 });
  await page.selectOption('[data-name=UniComboBox3] select', { index: 1 });
  await page.fill('[data-name=UniEdit5] input', '新到');
  await page.fill('[data-name=uniEdit6] input', '2');
  // Hold the answer back a moment so the mask can be looked at.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  await page.route('**/event', async (route) => {
    await held;
    await route.continue();
  });
  await add.click();
  const mask = page.locator('[data-role=mask]');
  await mask.waitFor();
  assert.equal(await mask.textContent(), '添加中......');
  const shade = await mask.evaluate((m) => {
    const s = getComputedStyle(m.firstElementChild);
    return { color: s.backgroundColor, opacity: s.opacity };
  });
  assert.deepEqual(shade, { color: 'rgb(255, 0, 255)', opacity: '0.88' });
  const [maskBox, gridBox] = [await mask.boundingBox(), await grid.boundingBox()];
  assert.deepEqual(maskBox, gridBox, 'the mask covers the grid');
  release();
  await mask.waitFor({ state: 'detached' });
  await page.unroute('**/event');

  const last = grid.locator(`.eq-row[data-key="${EXISTING + 2}"]`);
  await last.waitFor();
  assert.ok(await last.evaluate((e) => e.classList.contains('eq-current')), 'the last record is current');
  assert.equal(await grid.locator('.eq-row.eq-current').count(), 1);
  assert.equal(await last.locator('.eq-indicator').textContent(), '▶');
  const texts = await grid.locator(`.eq-row[data-key="${EXISTING + 1}"] [data-field]`).allTextContents();
  assert.deepEqual(texts, [String(EXISTING + 1), '打印机', 'ThinkPad X1', '2024-03-01', '联想', '8999', '在用', '技术部', '新到']);
  // Scrolled into view inside the grid's body.
  const body = grid.locator('.slick-viewport-top.slick-viewport-left');
  const [rowBox, bodyBox] = [await last.boundingBox(), await body.boundingBox()];
  assert.ok(rowBox.y >= bodyBox.y && rowBox.y + rowBox.height <= bodyBox.y + bodyBox.height + 1, 'last row visible');
  await screenshot(page, 'entry-added');
  // Read-only: no selection boxes, no editor on double-click, no selection on click.
  assert.equal(await grid.locator('[data-role=select]').count(), 0);
  await last.locator('[data-field=设备型号]').dblclick();
  assert.equal(await grid.locator('input, select').count(), 0, 'no in-place editor');
  assert.equal(await grid.locator('.eq-selected').count(), 0);
  // The fields keep their values.
  assert.equal(await page.locator('[data-name=UniEdit1] input').inputValue(), 'ThinkPad X1');
  assert.equal(await page.locator('[data-name=uniEdit6] input').inputValue(), '2');

  assert.deepEqual(pageErrors(page), []);
});
