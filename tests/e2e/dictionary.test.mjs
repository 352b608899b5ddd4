// The dictionary page in Chromium: adding with Enter, the right-click menu and a confirmed delete,
// a refused rename that shows the stored name again after OK, the departments' new entry made
// current, and a name made of HTML markup that must stay text everywhere it is shown.
import assert from 'node:assert/strict';
import test from 'node:test';
import { grid, idle, pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const MARKUP = '<img src=x onerror=alert(1)>';

function seedRegister(dir) {
  seed(dir, {
    types: ['电脑', '打印机'],
    states: ['在用', '维修'],
    orgs: ['财务部'],
    records: [[1, '电脑', 'X1', '2020', '联想', '5000', '在用', '财务部', '']],
  });
}

const row = (page, name, key) => grid(page, name).locator(`.eq-row[data-key="${key}"]`);
const rowNamed = (page, name, text) => grid(page, name).locator('.eq-row', { hasText: text });
const names = (page, name, field) =>
  grid(page, name).locator(`.eq-row [data-field="${field}"]`).allTextContents();

async function add(page, edit, text) {
  const input = page.locator(`[data-name=${edit}] input`);
  await input.fill(text);
  await input.press('Enter');
  await idle(page);
}

// Right-clicks the row and chooses the menu's one item; returns the item's text as shown.
async function deleteFromMenu(page, gridName, menu, item, rowLocator) {
  await rowLocator.locator('.slick-cell').nth(2).click({ button: 'right' });
  await page.locator(`[data-name=${menu}]`).waitFor();
  const caption = await page.locator(`[data-name=${item}]`).textContent();
  await page.locator(`[data-name=${item}]`).click();
  return caption;
}

async function answer(page, role, button) {
  const box = page.locator(`[data-role=${role}]`);
  await box.waitFor();
  const text = await box.locator('[data-role=text]').textContent();
  await box.locator(`[data-button=${button}]`).click();
  await box.waitFor({ state: 'detached' });
  await idle(page);
  return text;
}

test('dictionary page: add, delete, refused rename, markup shown as text', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t); // the first session creates the tables
  const alerts = [];
  page.on('dialog', async (d) => {
    alerts.push(d.message());
    await d.dismiss();
  });
  seedRegister(server.cwd);

  await page.locator('[data-name=Image3]').click();
  await page.locator('[data-name=UniPageControl1][data-active=UniTabSheet3]').waitFor();
  await idle(page);
  assert.equal(await page.locator('[data-role=caption]').textContent(), '字典字典');
  assert.deepEqual(await names(page, 'UniDBGrid4', 'ItemName'), ['电脑', '打印机']);
  assert.deepEqual(await names(page, 'UniDBGrid5', 'State'), ['在用', '维修']);
  assert.deepEqual(await names(page, 'UniDBGrid6', 'Organize'), ['财务部']);
  const prompts = {};
  for (const edit of ['UniEdit174', 'UniEdit175', 'UniEdit176'])
    prompts[edit] = await page.locator(`[data-name=${edit}] input`).getAttribute('placeholder');
  assert.deepEqual(prompts, { UniEdit174: '增加类型', UniEdit175: '增加 状态', UniEdit176: '增加  部门' });
  assert.equal(await page.locator('[data-name=UniLabel17]').textContent(), '双击修改');
  assert.equal(await page.locator('[data-name=UniLabel18]').textContent(), '右键删除');
  assert.equal(await page.locator('[data-name=UniLabel18]').evaluate((e) => getComputedStyle(e).color), 'rgb(255, 0, 0)');
  // The name column is 110 pixels wide.
  const nameTitle = grid(page, 'UniDBGrid4').locator('[data-column="ItemName"]');
  assert.equal(Math.round((await nameTitle.boundingBox()).width), 110);
  await screenshot(page, 'dictionary-page');

  // Add a type with Enter: stored trimmed, shown in the grid; the field keeps what was typed.
  await add(page, 'UniEdit174', '  扫描仪 ');
  assert.deepEqual(await names(page, 'UniDBGrid4', 'ItemName'), ['电脑', '打印机', '扫描仪']);
  assert.equal(sql(server.cwd, "SELECT count(*) FROM ZD_Item WHERE ItemName = '扫描仪'"), '1');
  assert.equal(await page.locator('[data-name=UniEdit174] input').inputValue(), '  扫描仪 ');
  // It is selected: the next name typed replaces it.
  await page.keyboard.type('投影仪');
  assert.equal(await page.locator('[data-name=UniEdit174] input').inputValue(), '投影仪');
  await page.locator('[data-name=UniEdit174] input').fill('  扫描仪 ');

  // Right-click it, read the menu, delete it with Yes.
  const caption = await deleteFromMenu(page, 'UniDBGrid4', 'UniPopupMenu4', 'N1', rowNamed(page, 'UniDBGrid4', '扫描仪'));
  assert.equal(caption, '删除  扫描仪');
  assert.equal(await answer(page, 'dialog', 'Yes'), '是否删除扫描仪');
  assert.deepEqual(await names(page, 'UniDBGrid4', 'ItemName'), ['电脑', '打印机']);
  assert.equal(sql(server.cwd, "SELECT count(*) FROM ZD_Item WHERE ItemName = '扫描仪'"), '0');

  // Rename a type that a record uses: refused, and the cell shows the stored name after OK.
  const used = row(page, 'UniDBGrid4', 1).locator('[data-field=ItemName]');
  // On the cell's visible part, as a user does (the name column sticks out of the narrow grid);
  // the grid starts unscrolled (the right-clicks above scrolled it to reach their cells).
  const typesBody = grid(page, 'UniDBGrid4').locator('.slick-viewport-top.slick-viewport-left');
  await typesBody.evaluate((v) => { v.scrollLeft = 0; });
  const usedBox = await used.boundingBox();
  await page.mouse.dblclick(usedBox.x + 10, usedBox.y + 5);
  await used.locator('input').fill('台式机');
  await used.locator('input').press('Enter');
  assert.equal(await answer(page, 'dialog', 'OK'), '【电脑】 已被使用中，不能编辑！');
  assert.equal(await used.textContent(), '电脑');
  assert.equal(await typesBody.evaluate((v) => v.scrollLeft), 0, 'the grid is not left scrolled sideways');
  assert.equal(sql(server.cwd, 'SELECT ItemName FROM ZD_Item WHERE ID = 1'), '电脑');

  // An unused name is renamed as typed.
  const unused = row(page, 'UniDBGrid5', 2).locator('[data-field=State]');
  await unused.dblclick();
  await unused.locator('input').fill('维修中 ');
  await unused.locator('input').press('Enter');
  await idle(page);
  assert.equal(sql(server.cwd, "SELECT '[' || State || ']' FROM ZD_State WHERE ID = 2"), '[维修中 ]');
  assert.equal(await page.locator('[data-role=dialog]').count(), 0);

  // A rename to another entry's name is refused with the add's message, one to blanks without one;
  // either way the cell shows the stored name again.
  const renamed = row(page, 'UniDBGrid5', 2).locator('[data-field=State]');
  for (const [typed, message] of [[' 在用', '在用 已存在'], ['  ', null]]) {
    await renamed.dblclick();
    await renamed.locator('input').fill(typed);
    await renamed.locator('input').press('Enter');
    if (message) assert.equal(await answer(page, 'message', 'OK'), message);
    await idle(page);
    assert.equal(await page.locator('[data-role=message]').count(), 0);
    assert.equal(await renamed.textContent(), '维修中 ');
  }
  assert.equal(sql(server.cwd, "SELECT group_concat('[' || State || ']', '|') FROM ZD_State"), '[在用]|[维修中 ]');

  // A new department becomes the current row of its grid.
  await add(page, 'UniEdit176', '技术部');
  const newKey = sql(server.cwd, "SELECT ID FROM ZD_Org WHERE Organize = '技术部'");
  assert.equal(await grid(page, 'UniDBGrid6').locator('.eq-row.eq-current').getAttribute('data-key'), newKey);

  // Markup as a name: added, in the menu caption, in the message and the question, always as text.
  await add(page, 'UniEdit174', MARKUP);
  const markupRow = rowNamed(page, 'UniDBGrid4', MARKUP);
  assert.equal(await markupRow.locator('[data-field=ItemName]').textContent(), MARKUP);
  await add(page, 'UniEdit174', MARKUP);
  assert.equal(await answer(page, 'message', 'OK'), `${MARKUP} 已存在`);
  const markupCaption = await deleteFromMenu(page, 'UniDBGrid4', 'UniPopupMenu4', 'N1', markupRow);
  assert.equal(markupCaption, `删除  ${MARKUP}`);
  const question = page.locator('[data-role=dialog] [data-role=text]');
  await question.waitFor();
  assert.equal(await question.textContent(), `是否删除${MARKUP}`);
  await screenshot(page, 'dictionary-markup-question');
  assert.equal(await page.locator('img[src=x]').count(), 0, 'no element was made from the name');
  await answer(page, 'dialog', 'No');
  assert.equal(await page.locator('[data-role=caption]').textContent(), 'mrNo');
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM ZD_Item WHERE ItemName = ' + "'" + MARKUP + "'"), '1');
  assert.deepEqual(alerts, [], 'no script ran');

  assert.equal(await page.locator('[data-role=error]').count(), 0);
  assert.deepEqual(pageErrors(page), []);
});
