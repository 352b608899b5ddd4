// A large result over a slow network (DevTools' emulation, a few hundred KB/s): the grid shows the
// first rows while the rest of the answer is still arriving, with a band that counts them, and the
// user works among them meanwhile (selects, scrolls, right-clicks); what the user did stands once
// every row is in. An answer cut
// off on its way does not stay drawn as if it were whole.
import assert from 'node:assert/strict';
import net from 'node:net';
import test from 'node:test';
import { enter, idle, openApp, pageErrors, screenshot, sql, startApp } from './harness.mjs';

const COUNT = 20_000;

// COUNT records with text in every column, written by SQLite itself.
function fill(dir) {
  sql(dir, `INSERT INTO ZD_Item (ItemName) VALUES ('台式电脑'); INSERT INTO ZD_State (State) VALUES ('在用');
    INSERT INTO ZD_Org (Organize) VALUES ('财务部');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${COUNT})
    INSERT INTO MainTable SELECT i, '台式电脑', '型号' || (i % 977), '2020-01-01', '联想集团', 1000 + i % 9000, '在用',
      '财务部', '第' || (i % 50) || '号楼 资产编号' || i || ' ' || hex(randomblob(40)) FROM n;`);
}

const grid = (page) => page.locator('[data-name=UniDBGrid1]');
const row = (page, key) => grid(page).locator(`.eq-row[data-key="${key}"]`);
const held = (page) => page.evaluate(() => window.EQ.controls.UniDBGrid1.state());
const viewport = (page) => grid(page).locator('.slick-viewport-top.slick-viewport-left');
// The number in the grid's mask ("… 已接收 N 行…"), or null while it shows no count.
const maskCount = (page) => page.evaluate(() => {
  const masks = [...document.querySelectorAll('[data-role=mask]')];
  const m = masks.map((e) => /已接收 (\d+) 行…/.exec(e.textContent)).find(Boolean);
  return m ? Number(m[1]) : null;
});

async function throttle(page, bytesPerSecond) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false, latency: 20, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond,
  });
  return cdp;
}

// Clicks 查询 and waits until the grid shows rows of the answer while it is still arriving.
async function queryUntilRowsArrive(page) {
  await page.locator('[data-name=UniButton2] button').click();
  await page.waitForFunction((count) => {
    const s = window.EQ.controls.UniDBGrid1.state();
    return s.rows > 0 && s.rows < count && document.querySelector('[data-name=UniDBGrid1] .eq-row[data-key="1"]');
  }, COUNT, { timeout: 30_000, polling: 20 });
}

test('rows are shown and usable while the answer arrives; the selection and scroll made meanwhile stay', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t);
  fill(server.cwd);
  await enter(page, 'Image1', 'UniTabSheet1');
  const cdp = await throttle(page, 300 * 1024);

  await queryUntilRowsArrive(page);
  // The button's mask has become a band at the grid's bottom that counts the rows come so far.
  const band = page.locator('[data-role=mask].eq-mask-band');
  await band.waitFor();
  assert.match(await band.textContent(), /^查询中\.\.\.\.\. 已接收 \d+ 行…$/);
  const counted = await maskCount(page);
  assert.ok(counted > 0 && counted < COUNT, `the band counts ${counted} of ${COUNT} rows`);
  assert.ok(!(await page.$('[data-role=mask]:not(.eq-mask-band)')), 'no mask covers the rows');
  await screenshot(page, 'rows-arriving');

  // The user selects among the rows there (a click, a Ctrl+click) and scrolls a little.
  await row(page, 3).locator('[data-field=设备型号]').click();
  await row(page, 5).locator('[data-field=设备型号]').click({ modifiers: ['Control'] });
  await viewport(page).evaluate((v) => { v.scrollTop = 48; });
  const during = await held(page);
  assert.equal(during.selected, 2);
  assert.ok(during.rows < COUNT, `still arriving: ${during.rows} rows held`);
  assert.ok((await maskCount(page)) < COUNT, 'the band still counts');
  assert.match(await page.locator('[data-role=count]:visible').textContent(), /^已接收 \d+ 条…，已选 2 条$/);

  // A right-click on a row there: its menu comes once the answer is in (requests wait their turn).
  await row(page, 5).locator('[data-field=购入厂家]').click({ button: 'right' });

  // More rows keep coming in (the band's count grows), and once all are in, nothing the user did
  // is lost.
  await page.waitForFunction((n) => window.EQ.controls.UniDBGrid1.state().rows > n, during.rows, { timeout: 60_000, polling: 20 });
  await idle(page);
  await page.locator('[data-name=N4]').waitFor();
  assert.deepEqual(await held(page), { rows: COUNT, selected: 2 });
  assert.equal(await page.locator('[data-role=mask]').count(), 0);
  assert.equal(await viewport(page).evaluate((v) => v.scrollTop), 48);
  for (const key of [3, 5]) assert.match(await row(page, key).getAttribute('class'), /eq-selected/);
  assert.equal(await page.locator('[data-role=count]:visible').textContent(), `共 ${COUNT} 条，已选 2 条`);

  // The server learnt the selection with the right-click: deleting the selection deletes those two.
  await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await page.locator('[data-name=N4]').click();
  const dialog = page.locator('[data-role=dialog]');
  await dialog.waitFor();
  await dialog.locator('[data-button=Yes]').click();
  await idle(page);
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM MainTable'), String(COUNT - 2));
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM MainTable WHERE UUID IN (3, 5)'), '0');
  assert.deepEqual(pageErrors(page), []);
});

// A loopback proxy between the page and the server that passes answers on slowly (16 KB every
// 20 ms) and, once armed, cuts every connection when `cutAfter` bytes have gone to the page: the
// connection lost in the middle of an answer.
async function slowProxy(target, cutAfter) {
  const sockets = new Set();
  let armed = false, sent = 0;
  const proxy = net.createServer((client) => {
    const upstream = net.connect(target);
    sockets.add(client).add(upstream);
    const queue = [];
    const timer = setInterval(() => {
      let budget = 16 * 1024;
      while (queue.length && budget > 0) {
        const piece = queue[0].subarray(0, budget);
        queue[0] = queue[0].subarray(piece.length);
        if (!queue[0].length) queue.shift();
        budget -= piece.length;
        client.write(piece);
        if (armed && (sent += piece.length) > cutAfter) {
          armed = false;
          for (const s of sockets) s.destroy();
          return;
        }
      }
    }, 20);
    upstream.on('data', (d) => queue.push(d));
    client.on('data', (d) => upstream.write(d));
    for (const s of [client, upstream]) s.on('close', () => { clearInterval(timer); client.destroy(); upstream.destroy(); sockets.delete(s); });
    for (const s of [client, upstream]) s.on('error', () => {});
  });
  await new Promise((resolve) => proxy.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${proxy.address().port}/`,
    arm() { armed = true; sent = 0; },
    close() { for (const s of sockets) s.destroy(); proxy.close(); },
  };
}

test('an answer cut off while its rows arrive leaves the grid as it was, the retry shows them all; a grid\'s own load mask becomes the band too', { timeout: 180_000 }, async (t) => {
  const { server, context } = await startApp(t);
  fill(server.cwd);
  const proxy = await slowProxy({ host: '127.0.0.1', port: new URL(server.url).port }, 400 * 1024);
  t.after(() => proxy.close());
  const page = await openApp(context, proxy.url);
  await enter(page, 'Image1', 'UniTabSheet1');
  // What the grid shows before: the records of one building.
  await page.locator('[data-name=SearchEdit] input').fill('第7号楼');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  const before = await held(page);
  assert.equal(before.rows, COUNT / 50);
  await page.locator('[data-name=SearchEdit] input').fill('');

  // The connection goes in the middle of the answer: the rows drawn so far do not stay as a result.
  proxy.arm();
  await queryUntilRowsArrive(page);
  await page.waitForFunction((n) => window.EQ.controls.UniDBGrid1.state().rows === n, before.rows, { timeout: 30_000, polling: 10 });
  assert.equal(await maskCount(page), null, 'no count is shown for rows that are gone');
  assert.ok(await row(page, 7).count(), 'the earlier result is back');
  // The page's retry gets the whole answer.
  await idle(page);
  assert.deepEqual(await held(page), { rows: COUNT, selected: 0 });
  assert.equal(await page.locator('[data-role=mask]').count(), 0);

  // A title clicked while the rows arrive sorts them once all are in. Another program's write
  // first: the page holds these very rows, which would otherwise not come again.
  const touch = () => sql(server.cwd, "UPDATE MainTable SET 备注 = 备注 || '.' WHERE UUID = 2");
  touch();
  await queryUntilRowsArrive(page);
  const title = grid(page).locator('.slick-header-column', { hasText: '购入初值' });
  await title.click();
  await idle(page);
  assert.equal(await title.getAttribute('aria-sort'), 'ascending');
  assert.equal(await grid(page).locator('.eq-row').first().getAttribute('data-key'), '9000', 'the lowest value, 1000, first');

  // The entry page's grid has no button's mask over it: its own load mask becomes the band, its
  // text first. Its current record, the first, is marked once all rows are in, as before.
  await enter(page, 'Image2', 'UniTabSheet2');
  touch();
  await page.locator('[data-name=Image2]').click();
  const band = page.locator('[data-name=UniDBGrid2] [data-role=mask].eq-mask-band');
  await band.waitFor();
  assert.match(await band.textContent(), /^Loading data\.\.\. 已接收 \d+ 行…$/);
  await idle(page);
  assert.equal(await page.evaluate(() => window.EQ.controls.UniDBGrid2.state().rows), COUNT);
  await page.locator('[data-name=UniDBGrid2] .eq-row.eq-current[data-key="1"]').waitFor();
  assert.deepEqual(pageErrors(page), []);
});
