// Selection and the keyboard in the grids, in Chromium: what each gesture leaves selected on the
// query grid is exactly what the delete then deletes; the Delete key, the context-menu key and
// Shift+F10 reach the same questions and menus as the mouse, on the query grid and the dictionary
// grids; Tab leaves a grid; and wherever the keyboard is, the page shows it.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, grid, idle, keys, pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const query = (page) => grid(page, 'UniDBGrid1');
const cell = (page, key, field = '购入厂家') => query(page).locator(`.eq-row[data-key="${key}"] [data-field="${field}"]`);
const box = (page, key) => query(page).locator(`.eq-row[data-key="${key}"] [data-role=select]`);
// The selection as the server will learn it, and as the check boxes show it: they must agree.
async function selected(page) {
  const sent = await page.evaluate(() => window.EQ.controls.UniDBGrid1.value().selected);
  const shown = await query(page).locator('.eq-row').evaluateAll((rows) =>
    rows.filter((r) => r.querySelector('[data-role=select]').checked).map((r) => r.dataset.key));
  const order = (list) => list.map(Number).sort((a, b) => a - b).map(String);
  assert.deepEqual(order(shown), order(sent), 'the check boxes show the selection sent');
  return order(sent);
}
const focusInside = (locator) => locator.evaluate((el) => el.contains(document.activeElement));

async function seedAndQuery(t, count) {
  const { server, page } = await startApp(t);
  const records = [];
  for (let i = 1; i <= count; ++i) records.push([i, '电脑', `型号${i}`, '2020', `厂家${i}`, '5000', '在用', '财务部', '']);
  seed(server.cwd, { types: ['电脑', '打印机'], states: ['在用'], orgs: ['财务部'], records });
  await enter(page, 'Image1', 'UniTabSheet1');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  return { server, page };
}

test('each gesture leaves exactly the rows it shows, and the delete deletes exactly those', { timeout: 120_000 }, async (t) => {
  const { server, page } = await seedAndQuery(t, 30);
  const steps = [
    ['a click to read a row selects it alone', () => cell(page, 3).click(), ['3']],
    ['a plain click on another row replaces it', () => cell(page, 5).click(), ['5']],
    ['Ctrl+click adds a row', () => cell(page, 8).click({ modifiers: ['Control'] }), ['5', '8']],
    ['Shift+click selects the range from the last clicked row instead', () => cell(page, 11).click({ modifiers: ['Shift'] }), ['8', '9', '10', '11']],
    ['the check box adds a row and makes it current', () => box(page, 2).click(), ['2', '8', '9', '10', '11']],
    ['Space toggles the current row', () => page.keyboard.press('Space'), ['8', '9', '10', '11']],
    ['the arrow moves the current row without selecting', () => page.keyboard.press('ArrowDown'), ['8', '9', '10', '11']],
    ['Space selects the row moved to', () => page.keyboard.press('Space'), ['3', '8', '9', '10', '11']],
    ['Ctrl+click takes a row out', () => cell(page, 9).click({ modifiers: ['Control'] }), ['3', '8', '10', '11']],
    ['Escape clears the selection', () => page.keyboard.press('Escape'), []],
    ['a plain click starts anew', () => cell(page, 4).click(), ['4']],
    ['Ctrl+click adds', () => cell(page, 7).click({ modifiers: ['Control'] }), ['4', '7']],
    ['Ctrl+click a third row', () => cell(page, 20).click({ modifiers: ['Control'] }), ['4', '7', '20']],
    ['Space on it takes it out again', () => page.keyboard.press('Space'), ['4', '7']],
  ];
  for (const [what, act, want] of steps) {
    await act();
    assert.deepEqual(await selected(page), want, what);
  }
  // The clicked row is the current one: marked by the indicator.
  assert.equal(await query(page).locator('.eq-row.eq-current').getAttribute('data-key'), '20');

  // The menu counts the selection; a right-click selects nothing.
  await cell(page, 25).click({ button: 'right' });
  await page.locator('[data-name=UniPopupMenu1]').waitFor();
  assert.equal(await page.locator('[data-name=N4]').textContent(), '删除  2  项?');
  await page.keyboard.press('Escape');
  await page.locator('[data-name=UniPopupMenu1]').waitFor({ state: 'hidden' });
  assert.deepEqual(await selected(page), ['4', '7'], 'closing the menu keeps the selection');

  // The Delete key asks the menu's question; Yes deletes exactly the two rows.
  await cell(page, 20).click({ modifiers: ['Control'] });
  await cell(page, 20).click({ modifiers: ['Control'] });
  await page.keyboard.press('Delete');
  const dialog = page.locator('[data-role=dialog]');
  await dialog.waitFor();
  assert.equal(await dialog.locator('[data-role=text]').textContent(), '是否删除 行 ？');
  await dialog.locator('[data-button=Yes]').click();
  await idle(page);
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM MainTable'), '28');
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM MainTable WHERE UUID IN (4, 7)'), '0');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  const after = await keys(page, 'UniDBGrid1');
  assert.equal(after.includes('4') || after.includes('7'), false);
  assert.deepEqual(after.slice(0, 5), ['1', '2', '3', '5', '6']);
  assert.deepEqual(pageErrors(page), []);
});

test('the keyboard reaches the row menus and the delete questions, Tab leaves a grid, focus shows', { timeout: 120_000 }, async (t) => {
  const { server, page } = await seedAndQuery(t, 6);

  // Shift+F10 and the context-menu key open the row menu; Escape gives the keyboard back.
  await cell(page, 2).click();
  for (const key of ['Shift+F10', 'ContextMenu']) {
    await page.keyboard.press(key);
    const menu = page.locator('[data-name=UniPopupMenu1]');
    await menu.waitFor();
    assert.equal(await page.locator('[data-name=N4]').textContent(), '删除  1  项?', key);
    assert.equal(await page.locator('[data-name=N4]').evaluate((el) => el === document.activeElement), true, `${key}: the item has the focus`);
    if (key === 'Shift+F10') {
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'hidden' });
      assert.equal(await focusInside(query(page)), true, 'Escape returns to the grid');
    }
  }
  await screenshot(page, 'selection-keyboard-menu');
  // Enter chooses the item: the question, answered No from the keyboard.
  await page.keyboard.press('Enter');
  const dialog = page.locator('[data-role=dialog]');
  await dialog.waitFor();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await idle(page);
  assert.equal(await page.locator('[data-role=caption]').textContent(), 'mrNo');
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM MainTable'), '6');

  // Tab and Shift+Tab leave the grid for the next or the previous control; Tab from the control
  // before it comes back.
  for (const key of ['Tab', 'Shift+Tab']) {
    await cell(page, 3).click();
    await page.keyboard.press(key);
    assert.equal(await focusInside(query(page)), false, `${key} leaves the grid`);
    assert.notEqual(await page.evaluate(() => document.activeElement.tagName), 'BODY', key);
  }
  await page.keyboard.press('Tab');
  assert.equal(await focusInside(query(page)), true, 'Tab from the control before it comes back');
  await screenshot(page, 'selection-grid-focus');

  // Every control Tab reaches shows that it has the focus.
  const unseen = [];
  const reached = new Set();
  await page.locator('[data-name=Image1]').focus();
  for (let i = 0; i < 40; ++i) {
    await page.keyboard.press('Tab');
    const found = await page.evaluate(() => {
      const el = document.activeElement;
      const control = el.closest('.eq-control');
      const name = control ? control.dataset.name : el.tagName;
      const shown = el.closest('.eq-grid-body') || el;
      const style = getComputedStyle(shown);
      return { name, visible: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
    });
    // Past the last control Tab leaves the page for the browser's own parts: the body, no control.
    if (found.name === 'BODY') continue;
    reached.add(found.name);
    if (!found.visible) unseen.push(found.name);
  }
  for (const name of ['Image1', 'Image2', 'Image3', 'Image6', 'UniButton2', 'UniFileUploadButton1', 'UniDBGrid1', 'UniComboBox4'])
    assert.ok(reached.has(name), `Tab reaches ${name}: ${[...reached].join(', ')}`);
  assert.deepEqual([...new Set(unseen)], [], 'controls whose focus does not show');

  // A dictionary entry deleted from the keyboard: the row menu and the Delete key.
  await enter(page, 'Image3', 'UniTabSheet3');
  const types = grid(page, 'UniDBGrid4');
  const typeRow = (name) => types.locator('.eq-row', { hasText: name });
  await typeRow('打印机').locator('.slick-cell').nth(2).click();
  await page.keyboard.press('Shift+F10');
  await page.locator('[data-name=UniPopupMenu4]').waitFor();
  assert.equal(await page.locator('[data-name=N1]').textContent(), '删除  打印机');
  await page.keyboard.press('Escape');
  await page.keyboard.press('Delete');
  await dialog.waitFor();
  assert.match(await dialog.locator('[data-role=text]').textContent(), /打印机$/);
  await dialog.locator('[data-button=Yes]').click();
  await idle(page);
  assert.equal(sql(server.cwd, 'SELECT group_concat(ItemName) FROM ZD_Item'), '电脑');
  assert.equal(await typeRow('打印机').count(), 0);
  assert.deepEqual(pageErrors(page), []);
});
