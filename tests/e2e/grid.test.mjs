// The grids in Chromium, where a user can lose data or be misled: list editors that must not
// overwrite what they do not offer, NULL that must stay NULL, names made of markup, a failed write
// that must keep the selection the delete relies on, range and select-all selection with a delete,
// the load mask, the form filling the window, and Back to a page whose session has ended.
import assert from 'node:assert/strict';
import test from 'node:test';
import { enter, idle, navigationResponse, openApp, pageErrors, screenshot, seed, sql, startApp } from './harness.mjs';

const MARKUP = '<img src=x onerror=alert(1)>';
// Everything the page's own reading of the rows must step over: quotes, backslashes, brackets,
// commas, a tab, a line break, text beyond the basic plane.
const TRICKY = 'a"b\\c],[d\t"e\n𠀀 "]';

// `count` records; record 1 carries values outside the lists and NULLs, record 2 markup names.
function seedRegister(dir, count = 6) {
  const records = [];
  for (let i = 1; i <= count; ++i) records.push([i, '电脑', `型号${i}`, '2020', '联想', '5000', '在用', '财务部', `备注${i}`]);
  records[0] = [1, '旧类型', null, '2020', '联想', '5000', null, '撤销的部门', '备注1'];
  if (count >= 2) records[1] = [2, MARKUP, '型号2', '2020', '联想', '5000', MARKUP, MARKUP, '备注2'];
  if (count >= 3) records[2][8] = TRICKY;
  seed(dir, {
    types: ['电脑', '打印机', MARKUP],
    states: ['在用', '维修', MARKUP],
    orgs: ['财务部', '技术部', MARKUP],
    records,
  });
}

const grid = (page) => page.locator('[data-name=UniDBGrid1]');
const row = (page, key) => grid(page).locator(`.eq-row[data-key="${key}"]`);
const cell = (page, key, field) => row(page, key).locator(`[data-field="${field}"]`);
const box = (page, key) => row(page, key).locator('[data-role=select]');
const viewport = (page) => grid(page).locator('.slick-viewport-top.slick-viewport-left');
const held = (page) => page.evaluate(() => window.EQ.controls.UniDBGrid1.state());
const stored = (dir, key, field) => sql(dir, `SELECT quote(${field}) FROM MainTable WHERE UUID = ${key}`);

async function queryAll(page) {
  await enter(page, 'Image1', 'UniTabSheet1');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
}

async function rightClickMenu(page, key) {
  await cell(page, key, '购入厂家').click({ button: 'right' });
  await page.locator('[data-name=UniPopupMenu1]').waitFor();
  return page.locator('[data-name=N4]').textContent();
}

async function answer(page, role, button) {
  const dialog = page.locator(`[data-role=${role}]`);
  await dialog.waitFor();
  await dialog.locator(`[data-button=${button}]`).click();
  await dialog.waitFor({ state: 'detached' });
  await idle(page);
}

// Holds the server's answers back while `action` runs, checks that the grid shows its load mask
// meanwhile, then lets the answers through and waits for the mask to go.
async function expectLoadMaskWhile(page, action) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  await page.route('**/event', async (route) => { await gate; await route.continue(); });
  await action();
  const mask = grid(page).locator('[data-role=mask]');
  await mask.waitFor();
  assert.equal(await mask.textContent(), 'Loading data...');
  release();
  await mask.waitFor({ state: 'detached' });
  await page.unroute('**/event');
}

test('list and text editors write only what the user changed; markup stays text', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  const alerts = [];
  page.on('dialog', (d) => { alerts.push(d.message()); d.dismiss(); });
  seedRegister(server.cwd);
  await queryAll(page);
  const before = sql(server.cwd, 'SELECT quote(设备类型), quote(设备型号), quote(设备状态), quote(所属部门) FROM MainTable WHERE UUID = 1');

  // Values outside the lists and NULLs, opened and left every way a user leaves an editor.
  const leave = {
    click: async () => page.locator('[data-name=UniEdit7] input').click(),
    Tab: async () => page.keyboard.press('Tab'),
    Escape: async () => page.keyboard.press('Escape'),
  };
  for (const [field, shownText] of [['设备类型', '旧类型'], ['所属部门', '撤销的部门'], ['设备状态', ''], ['设备型号', '']]) {
    for (const [how, act] of Object.entries(leave)) {
      await cell(page, 1, field).dblclick();
      const editor = cell(page, 1, field).locator('input, select');
      await editor.waitFor();
      if (field !== '设备型号') assert.equal(await editor.evaluate((s) => s.selectedOptions[0].textContent), shownText, `${field} opens on its value`);
      await act();
      await idle(page);
      assert.equal(await cell(page, 1, field).textContent(), shownText, `${field} after ${how}`);
    }
  }
  assert.equal(sql(server.cwd, 'SELECT quote(设备类型), quote(设备型号), quote(设备状态), quote(所属部门) FROM MainTable WHERE UUID = 1'), before);

  // A real change is written, and only that column.
  await cell(page, 1, '设备类型').dblclick();
  await cell(page, 1, '设备类型').locator('select').selectOption({ label: '打印机' });
  await idle(page);
  assert.equal(stored(server.cwd, 1, '设备类型'), "'打印机'");
  assert.equal(stored(server.cwd, 1, '设备状态'), 'NULL');

  assert.equal(await cell(page, 3, '备注').textContent(), TRICKY);
  assert.equal(await cell(page, 4, '备注').textContent(), '备注4', 'the next row starts where it should');

  // Markup names: in the cells, the hover texts, every list editor and the filter lists, as text.
  for (const field of ['设备类型', '设备状态', '所属部门']) {
    assert.equal(await cell(page, 2, field).textContent(), MARKUP);
    assert.equal(await cell(page, 2, field).getAttribute('title'), MARKUP);
    await cell(page, 2, field).dblclick();
    const options = await cell(page, 2, field).locator('select option').allTextContents();
    assert.ok(options.includes(MARKUP), `${field} offers the name as text: ${options}`);
    await page.keyboard.press('Escape');
  }
  for (const name of ['UniComboBox4', 'UniComboBox5', 'UniComboBox6'])
    assert.ok((await page.locator(`[data-name=${name}] option`).allTextContents()).includes(MARKUP), name);
  assert.equal(stored(server.cwd, 2, '设备类型'), `'${MARKUP}'`);

  // The dictionary page: each grid's menu names the entry as text.
  await page.locator('[data-name=Image3]').click();
  await idle(page);
  for (const [gridName, field, menu, item] of [
    ['UniDBGrid4', 'ItemName', 'UniPopupMenu4', 'N1'],
    ['UniDBGrid5', 'State', 'UniPopupMenu5', 'N2'],
    ['UniDBGrid6', 'Organize', 'UniPopupMenu6', 'N3'],
  ]) {
    const named = page.locator(`[data-name=${gridName}] .eq-row`, { hasText: MARKUP }).locator(`[data-field=${field}]`);
    assert.equal(await named.getAttribute('title'), MARKUP, 'the full name on hover');
    await named.click({ button: 'right' });
    await page.locator(`[data-name=${menu}]`).waitFor();
    assert.equal(await page.locator(`[data-name=${item}]`).textContent(), `删除  ${MARKUP}`);
    await page.keyboard.press('Escape');
    await page.locator(`[data-name=${menu}]`).waitFor({ state: 'hidden' });
  }
  assert.equal(await page.locator('img[src=x]').count(), 0, 'no element was made from a name');
  assert.deepEqual(alerts, []);
  assert.deepEqual(pageErrors(page), []);
});

// Reads each of `texts` as an answer arriving in pieces: cut once at every byte ('every'), or whole
// and then byte by byte ('bytes'). Gives each reading back as JSON text, located rows decoded as
// {rows} and payloads that came parsed as {parsed}; 'null' when it was not read as an answer.
async function readInPieces(page, texts, cutsOf) {
  return page.evaluate(async ({ texts, cutsOf }) => {
    const results = [];
    for (const text of texts) {
      const bytes = new TextEncoder().encode(text);
      const every = [...Array(bytes.length).keys()];
      const cuts = cutsOf === 'every' ? every.map((k) => [k]) : [[], every];
      for (const cut of cuts) {
        // As a byte stream (as a response's body is: read into the reader's own buffer) and as a
        // stream of chunks.
        const readings = [];
        for (const type of ['bytes', undefined]) {
          const stream = new ReadableStream({
            type,
            start(c) {
              let at = 0;
              for (const k of [...cut, bytes.length]) { if (k > at) c.enqueue(bytes.slice(at, k)); at = k; }
              c.close();
            },
          });
          // A small size guess: the held bytes must grow while the rows are being located.
          const answer = await window.EQ.readAnswer(stream, 16);
          if (answer && answer.rows)
            for (const [name, p] of Object.entries(answer.rows))
              if (p.starts) {
                const rows = [...p.starts].map((s, i) => window.EQ.parseBytes(p.bytes, s, p.ends[i]));
                const { bytes, starts, ends, keepView, ...head } = p;
                answer.rows[name] = keepView ? { keepView: true, ...head, rows } : { ...head, rows };
              } else answer.rows[name] = { parsed: p };
          readings.push(JSON.stringify(answer));
        }
        results.push(readings[0] === readings[1] ? readings[0] : `byte stream: ${readings[0]}, chunks: ${readings[1]}`);
      }
    }
    return results;
  }, { texts, cutsOf });
}

test('an answer is read whatever pieces it arrives in, rows located, every cell as written', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seedRegister(server.cwd);
  await enter(page, 'Image1', 'UniTabSheet1');
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/event')),
    page.locator('[data-name=UniButton2] button').click(),
  ]);
  const served = (await response.body()).toString('utf8');
  await idle(page);
  // What a reading must give: the answer as JSON reads it, a grid's rows located and a removal parsed.
  const asJson = (text) => {
    const a = JSON.parse(text);
    for (const [name, p] of Object.entries(a.rows)) if (!Array.isArray(p.rows)) a.rows[name] = { parsed: p };
    return a;
  };
  // The server's own answer (NULLs, markup, quotes, backslashes, control characters, a character
  // beyond the basic plane), cut at every byte.
  for (const got of await readInPieces(page, [served], 'every')) assert.deepEqual(JSON.parse(got), asJson(served));
  assert.match(served, /𠀀/);

  // The shapes a grid's rows take, either order of the answer's parts, and the same cut into single
  // bytes (a lone backslash or half a character at the end of a piece).
  const shapes = [
    '{"main":{"error":{"text":"失败"}},"rows":{}}',
    '{"rows":{"G":{"keepView":true,"rows":[["1",null,""],["2","\\"]\\\\","\\u0001\\n"]]},"H":{"remove":["1","2"]}},"main":{"changes":[]}}',
    '{"main":{},"rows":{"G":{"rows":[]},"H":{"rows":[["𠀀]",null]]}}}',
  ];
  const got = await readInPieces(page, shapes, 'bytes');
  shapes.forEach((text, i) => {
    assert.deepEqual(JSON.parse(got[2 * i]), asJson(text), `whole: ${text}`);
    assert.deepEqual(JSON.parse(got[2 * i + 1]), asJson(text), `byte by byte: ${text}`);
  });
  // JSON of another layout is still read, as plain JSON; not an answer, or one cut short: none.
  assert.deepEqual(await readInPieces(page, ['{"rows":{"G":{"rows":[[]]}} ,"main":{}}', 'not json', '{"rows":{"G":{"rows":[["1"]'], 'bytes'), [
    ...Array(2).fill('{"rows":{"G":{"parsed":{"rows":[[]]}}},"main":{}}'),
    ...Array(4).fill('null'),
  ]);
  assert.deepEqual(pageErrors(page), []);
});

test('a failed write keeps the selection and the scroll position', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seedRegister(server.cwd, 300);
  await queryAll(page);
  await viewport(page).evaluate((v) => { v.scrollTop = v.scrollHeight; });
  await row(page, 300).waitFor();
  await box(page, 295).click();
  await box(page, 297).click();
  const top = await viewport(page).evaluate((v) => v.scrollTop);
  sql(server.cwd, "CREATE TRIGGER refuse BEFORE UPDATE ON MainTable BEGIN SELECT RAISE(ABORT, 'refused'); END");

  // A click on a cell would make its row the only selected one: the edit is opened from the
  // keyboard (the check box left the user on row 297).
  for (const key of ['ArrowDown', 'End', 'Enter']) await page.keyboard.press(key);
  await cell(page, 298, '备注').locator('input').fill('不会保存');
  await cell(page, 298, '备注').locator('input').press('Enter');
  await answer(page, 'error', 'OK');
  assert.equal(await cell(page, 298, '备注').textContent(), '备注298', 'the stored value is shown again');
  assert.equal(await viewport(page).evaluate((v) => v.scrollTop), top);
  assert.equal(await box(page, 295).isChecked(), true);
  assert.equal(await box(page, 297).isChecked(), true);
  assert.deepEqual(await held(page), { rows: 300, selected: 2 });
  // The server kept it too: the delete that follows counts it.
  assert.equal(await rightClickMenu(page, 296), '删除  2  项?');
  assert.deepEqual(pageErrors(page), []);
});

test('Shift+click selects a range, the header box selects all, and both delete', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seedRegister(server.cwd, 500);
  await queryAll(page);

  await box(page, 3).click();
  await box(page, 12).click({ modifiers: ['Shift'] });
  assert.deepEqual(await held(page), { rows: 500, selected: 10 });
  assert.equal(await box(page, 8).isChecked(), true);
  assert.equal(await box(page, 13).isChecked(), false);
  // Shift+click on a row (row-click selection) extends from the last clicked row.
  await cell(page, 14, '备注').click({ modifiers: ['Shift'] });
  assert.equal((await held(page)).selected, 12);
  assert.equal(await rightClickMenu(page, 20), '删除  12  项?');

  // Yes: the wait mask covers the grid until the grid has dropped the rows.
  await page.locator('[data-name=N4]').click();
  await page.locator('[data-role=dialog]').waitFor();
  await expectLoadMaskWhile(page, () => page.locator('[data-role=dialog] [data-button=Yes]').click());
  await idle(page);
  assert.deepEqual(await held(page), { rows: 488, selected: 0 });
  assert.equal(await row(page, 8).count(), 0);
  assert.equal(sql(server.cwd, 'SELECT count(*), min(UUID) FROM MainTable WHERE UUID BETWEEN 1 AND 20'), '8|1');

  // Select all, then delete all.
  await grid(page).locator('[data-role=select-all]').click();
  assert.deepEqual(await held(page), { rows: 488, selected: 488 });
  assert.equal(await rightClickMenu(page, 1), '删除  488  项?');
  await page.locator('[data-name=N4]').click();
  await answer(page, 'dialog', 'Yes');
  assert.deepEqual(await held(page), { rows: 0, selected: 0 });
  assert.equal(await grid(page).locator('[data-role=select-all]').isChecked(), false);
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM MainTable'), '0');
  assert.deepEqual(pageErrors(page), []);
});

// A width the user dragged is the browser's: the next session of the same browser draws the column
// as it was left, the other columns as the server sets them (the grid fits its width).
test('column widths a user set are kept for the next session', { timeout: 120_000 }, async (t) => {
  const { server, context, page } = await startApp(t);
  seedRegister(server.cwd);
  await queryAll(page);
  const header = (p, title) => grid(p).locator('.slick-header-column').filter({ hasText: title });
  const width = async (p, title) => Math.round((await header(p, title).boundingBox()).width);
  const before = await width(page, '设备型号');
  const handle = header(page, '设备型号').locator('.slick-resizable-handle');
  const at = await handle.boundingBox();
  // The handle's left part: its right part lies under the next title.
  await page.mouse.move(at.x + 2, at.y + at.height / 2);
  await page.mouse.down();
  await page.mouse.move(at.x + 82, at.y + at.height / 2, { steps: 8 });
  await page.mouse.up();
  const dragged = await width(page, '设备型号');
  assert.ok(dragged > before + 40, `dragged from ${before} to ${dragged} px`);

  await page.close();
  const next = await openApp(context, server.url);
  await queryAll(next);
  assert.ok(Math.abs((await width(next, '设备型号')) - dragged) <= 2, `kept ${dragged} px`);
  assert.deepEqual(pageErrors(next), []);
});

test('grids show their load mask while they wait for rows', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seedRegister(server.cwd);
  await queryAll(page);
  // 清空查询 empties the grid
  await expectLoadMaskWhile(page, () => page.locator('[data-name=aButton] button').click());
  await idle(page);
  assert.equal((await held(page)).rows, 0);
});

test('the form fills the window and scrolls below its design size', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seedRegister(server.cwd, 200);
  await queryAll(page);
  const sizes = [[1600, 900], [1280, 720], [958, 521], [800, 450]];
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    // The layout follows the window's resize event; wait for the sizes it must reach (the
    // assertions below say what was reached instead when it never is).
    const fills = width >= 958 && height >= 521;
    await page
      .waitForFunction(
        ([w, h, fills]) => {
          const form = document.querySelector('[data-name=MainForm]').getBoundingClientRect();
          const grid = document.querySelector('[data-name=UniDBGrid1]').getBoundingClientRect();
          const { scrollWidth, scrollHeight } = document.documentElement;
          if (!fills) return form.width === 958 && form.height === 521 && scrollWidth === 958 && scrollHeight === 521;
          return form.width === w && form.height === h && Math.abs(grid.bottom - h) <= 1 && Math.abs(grid.right - w) <= 1 &&
            scrollWidth === w && scrollHeight === h;
        },
        [width, height, fills],
        { timeout: 15_000 },
      )
      .catch(() => {});
    const form = await page.locator('[data-name=MainForm]').boundingBox();
    const gridBox = await grid(page).boundingBox();
    const scroll = await page.evaluate(() => ({ w: document.documentElement.scrollWidth, h: document.documentElement.scrollHeight }));
    await screenshot(page, `grid-window-${width}x${height}`);
    if (fills) {
      assert.deepEqual([form.width, form.height], [width, height], `form fills ${width}x${height}`);
      // The grid fills the page down to the bar with its count line, and the bar the rest.
      const barBox = await page.locator('[data-name=QueryBar]').boundingBox();
      assert.ok(Math.abs(gridBox.y + gridBox.height - barBox.y) <= 1, 'the query grid reaches the bar under it');
      assert.ok(Math.abs(barBox.y + barBox.height - height) <= 1, 'and the bar the bottom');
      assert.ok(Math.abs(gridBox.x + gridBox.width - width) <= 1, 'and the right edge');
      assert.deepEqual(scroll, { w: width, h: height }, 'no scrolling needed');
      // Force-fit: the columns reach the grid's right edge, no strip beside the last one.
      const strip = await grid(page).evaluate((g) => {
        const v = g.querySelector('.slick-viewport');
        const titles = [...g.querySelectorAll('.slick-header-column')];
        return v.getBoundingClientRect().left + v.clientWidth - titles[titles.length - 1].getBoundingClientRect().right;
      });
      assert.ok(Math.abs(strip) <= 1, `the columns fill the grid at ${width}x${height}: ${strip} px left`);
    } else {
      assert.deepEqual([form.width, form.height], [958, 521]);
      assert.deepEqual(scroll, { w: 958, h: 521 }, 'the page scrolls to the whole form');
      // The bottom-right control can be scrolled to and used.
      await page.locator('[data-name=UniButton3] button').scrollIntoViewIfNeeded();
      assert.ok(await page.locator('[data-name=UniButton3] button').isVisible());
      await viewport(page).evaluate((v) => { v.scrollTop = v.scrollHeight; });
      await row(page, 200).waitFor();
    }
  }
});

test('Back to the application starts a working session; header icons work from the keyboard', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t);
  seedRegister(server.cwd);
  const first = await page.evaluate(() => window.EQ.cfg.session);
  assert.equal(navigationResponse(page).headers()['cache-control'], 'no-store');
  await page.goto(new URL('/res/app.css', server.url).href);
  await page.goBack();
  await page.waitForFunction((old) => window.EQ && window.EQ.cfg.session !== old && document.body.dataset.ready === '1', first);
  assert.equal(await page.getByText('会话已终止').count(), 0);

  // Tab reaches the header icons; Enter opens the page.
  await page.locator('[data-name=Image1]').focus();
  await page.keyboard.press('Tab');
  const focused = await page.evaluate(() => document.activeElement.dataset.name);
  assert.match(focused, /^Image[0-9]$/);
  await page.locator('[data-name=Image1]').focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-name=UniPageControl1][data-active=UniTabSheet1]').waitFor();
  await idle(page);
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  assert.equal((await held(page)).rows, 6);
  assert.deepEqual(pageErrors(page), []);
});
