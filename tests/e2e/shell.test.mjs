// The shell in Chromium: a new page opens on the about page, the header icons switch pages and
// pictures, the feedback link opens its window by name, and the page keeps the browser's own menu
// and scrolling away.
import assert from 'node:assert/strict';
import test from 'node:test';
import { launchBrowser, navigationResponse, openApp, pageErrors, screenshot, startServer } from './harness.mjs';

const ICONS = [
  { name: 'Image1', grey: 0, coloured: 6, sheet: 'UniTabSheet1', caption: '查改查改' },
  { name: 'Image2', grey: 1, coloured: 7, sheet: 'UniTabSheet2', caption: '增加增加' },
  { name: 'Image3', grey: 2, coloured: 8, sheet: 'UniTabSheet3', caption: '字典字典' },
  { name: 'Image6', grey: 5, coloured: 11, sheet: 'UniTabSheet6', caption: '软件介绍 与 联系' },
];

const caption = (page) => page.locator('[data-role=caption]').textContent();
const pictures = (page) =>
  page.evaluate((names) => names.map((n) => document.querySelector(`[data-name=${n}]`).dataset.picture), ICONS.map((i) => i.name));
// Resolves once every request queued before it has been answered and applied.
const settled = (page) => page.evaluate(() => window.EQ.idle());

async function click(page, name) {
  await page.locator(`[data-name=${name}]`).click();
  await settled(page);
}

test('the shell', { timeout: 120_000 }, async (t) => {
  const server = await startServer();
  let context;
  t.after(async () => {
    await context?.close();
    // SIGTERM ends the server cleanly, sessions and all.
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
  });
  context = await launchBrowser();
  // Every window.open of the page is recorded instead of opening a window.
  await context.addInitScript(() => {
    window.__opened = [];
    window.open = (...args) => {
      window.__opened.push(args);
      return null;
    };
  });

  await t.test('a new page opens on the about page', async () => {
    const page = await openApp(context, server.url);
    await settled(page);
    assert.equal(await caption(page), '软件介绍 与 联系');
    assert.equal(await page.locator('[data-name=UniPageControl1]').getAttribute('data-active'), 'UniTabSheet6');
    assert.ok(await page.locator('[data-name=UniTabSheet6]').isVisible());
    for (const sheet of ['UniTabSheet1', 'UniTabSheet2', 'UniTabSheet3'])
      assert.equal(await page.locator(`[data-name=${sheet}]`).isVisible(), false, sheet);
    assert.deepEqual(await pictures(page), ['0', '1', '2', '11']);
    assert.ok(await page.locator('[data-name=Label16]').isVisible());
    // The pictures themselves arrived and were decoded, not just their numbers.
    const sizes = await page.$$eval('[data-name^=Image] img', (imgs) => imgs.map((i) => [i.complete, i.naturalWidth]));
    assert.deepEqual(sizes, Array(4).fill([true, 252]));
    assert.deepEqual(pageErrors(page), []);
    await screenshot(page, 'shell-about');
    await page.close();
  });

  await t.test('the served page carries the loading text and the body style', async () => {
    const page = await openApp(context, server.url);
    const html = await navigationResponse(page).text();
    assert.ok(html.includes('正在加载中Loading...'), 'loading text');
    assert.ok(html.includes('body {overflow-y: hidden !important;}'), 'body style rule');
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflowY), 'hidden');
    assert.equal(await page.locator('[data-role=loading]').count(), 0, 'the loading text goes once the form is there');
    assert.equal(await page.title(), 'New Application');
    await page.close();
  });

  await t.test('Image1 then Image3: Image1 back to grey, Image3 coloured', async () => {
    const page = await openApp(context, server.url);
    await click(page, 'Image1');
    assert.deepEqual(await pictures(page), ['6', '1', '2', '5']);
    await click(page, 'Image3');
    assert.deepEqual(await pictures(page), ['0', '1', '8', '5']);
    await page.close();
  });

  await t.test('each icon sets its page, its caption and only its own colour', async () => {
    const page = await openApp(context, server.url);
    const seen = new Set();
    // Twice round, the second time from another page each time, and once more on the page shown.
    for (const icon of [...ICONS, ...ICONS.slice().reverse(), ICONS[0], ICONS[0]]) {
      await click(page, icon.name);
      assert.equal(await caption(page), icon.caption, icon.name);
      assert.equal(await page.locator('[data-name=UniPageControl1]').getAttribute('data-active'), icon.sheet);
      assert.ok(await page.locator(`[data-name=${icon.sheet}]`).isVisible());
      const expected = ICONS.map((i) => String(i === icon ? i.coloured : i.grey));
      assert.deepEqual(await pictures(page), expected, icon.name);
      (await pictures(page)).forEach((p) => seen.add(p));
      // The tab bar is hidden: the design captions of the pages never show.
      const text = await page.locator('body').innerText();
      for (const hidden of ['查询查询', '添加添加', '字典/导出', '关于关于']) assert.ok(!text.includes(hidden), hidden);
    }
    for (const never of ['3', '4', '9', '10']) assert.ok(!seen.has(never), `picture ${never} never shows`);
    assert.deepEqual(pageErrors(page), []);
    await page.close();
  });

  await t.test('the feedback link opens its page in the window named newwindow', async () => {
    const page = await openApp(context, server.url);
    await click(page, 'Label16');
    await click(page, 'Label16');
    const opened = await page.evaluate(() => window.__opened);
    assert.equal(opened.length, 2);
    for (const args of opened) {
      assert.equal(args.length, 2);
      assert.match(args[0], /^https?:\/\/\S+$/);
      assert.equal(args[1], 'newwindow');
    }
    assert.equal(await caption(page), '软件介绍 与 联系', 'nothing else changes');
    await page.close();
  });

  await t.test('a right click opens no browser menu', async () => {
    const page = await openApp(context, server.url);
    // Listeners on the window run after the page's own ones on the document.
    await page.evaluate(() => {
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    await page.locator('[data-name=Label16]').click({ button: 'right' });
    await page.locator('[data-name=Panel1]').click({ button: 'right', position: { x: 900, y: 60 } });
    await page.mouse.click(1200, 700, { button: 'right' }); // outside the form
    assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true]);
    assert.deepEqual(await page.evaluate(() => window.__opened), [], 'a right click is no click');
    await page.close();
  });

  await t.test('a second server on the same port says so and exits', async () => {
    // The later --port wins, so this one asks for the port the first server listens on.
    await assert.rejects(startServer({ args: ['--port', String(server.port)] }), /code 1\b[\s\S]*cannot listen on port/);
  });
});
