// The grid in a real browser at register sizes: Chromium (Debian's) against the release server, on
// a register of realistic records (Chinese text in every text column), written into the database
// file before the query. The query's timings come from a Chromium driven over the DevTools pipe
// with nothing watching its network but the emulation (bench/cdp.mjs); the clicks, the heap and the
// deletes from playwright-core.
//
//   node bench/grid-browser.mjs [--rows 100000] [--big 1000000] [--runs 3]
//
// Prints one line per figure, `name<TAB>value<TAB>unit`:
//   grid_query_first_byte_ms click "查询" → the answer's first byte in the page (the server's part)
//   grid_query_first_shown_ms  click "查询" → the first rows of the answer drawn, no mask covering them
//   grid_query_shown_ms      click "查询" → every row held, rows drawn, mask gone (median of runs)
//   grid_query_network_ms    the same answer's network request in the page (Resource Timing)
//   grid_query_ratio         shown / network (aim: ≤ 1.5)
//   grid_query_receive_ms    network request done → its last byte read in the page (the rows are
//                            located while the bytes arrive); grid_query_parse_ms → answer read;
//   grid_query_rows_set_ms   → rows set in the grid
//   grid_query_plain_ms      the query shown with the answer uncompressed (Accept-Encoding: identity)
//   grid_query_100mbit_ms    the query shown over an emulated 100 Mbit/s network (DevTools), in the
//                            coding the browser asks for here (zstd), with where the time went:
//                            _server (click → first byte), _transfer (→ last byte), _page (→ shown);
//                            grid_query_100mbit_gzip_ms (and its parts) as a browser on an
//                            office's plain-http address asks (gzip, deflate);
//                            grid_query_20mbit_gzip_ms the same over an office Wi-Fi's 20 Mbit/s
//   grid_query_shown_inspected_ms  the query shown in a page that a DevTools client keeping every
//                            response body watches (Playwright's), for comparison
//   grid_select_range_ms     Shift+click selecting 1,000 rows
//   grid_delete_ms           "Yes" → grid shows the rest, mask gone, for those 1,000 rows
//   grid_delete_ratio        delete / query shown (aim: ≤ 1)
//   grid_delete_all_ms       then the header box, and "Yes" for every row left
//   grid_heap_mb             JS heap after the query, after a garbage collection
//   grid_row_bytes_mb        the rows' bytes the grid holds outside that heap
//   grid_sort_supplier_ms    a click on the title 购入厂家 → rows in its order, drawn (_ratio: / query shown)
//   grid_sort_value_ms       the same for 购入初值 (a column of numbers)
//   grid_search_ms           the query with a search text every record holds (all rows come back)
//   grid_bulk_1000_ms        "批量修改…" Yes → the department of 1,000 selected records changed and shown
//   grid_bulk_all_ms         the same for every record of the register
//   grid_print_10000_ms      "打印…" → the print view holding 10,000 selected records
//   grid_big_*               the same query at --big records, scrolling to its last row, heap (aim ≤ 300 MB)
// EQUIPREG_BIN names the server (default build/equipreg). Not run in CI: it takes minutes.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { launchBrowser, openApp, startServer } from '../tests/e2e/harness.mjs';
import { launchPipeBrowser } from './cdp.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const ROWS = arg('rows', 100_000);
const BIG = arg('big', 1_000_000);
const RUNS = arg('runs', 3);
const SELECT = 1_000;

const print = (name, value, unit) => console.log(`${name}\t${typeof value === 'number' ? Math.round(value * 100) / 100 : value}\t${unit}`);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Realistic records: names from short lists, models, dates, suppliers, prices and remarks that
// vary from record to record.
function fill(dir, count) {
  const list = (xs) => `json_extract('${JSON.stringify(xs)}', '$[' || (i % ${xs.length}) || ']')`;
  const types = ['台式电脑', '笔记本电脑', '激光打印机', '扫描仪', '投影仪', '交换机', '服务器', '复印机'];
  const states = ['在用', '维修中', '闲置', '报废', '借出'];
  const orgs = ['财务部', '技术部', '行政部', '市场部', '人力资源部', '生产车间一', '质量管理部'];
  const suppliers = ['联想集团', '惠普中国', '戴尔中国', '华为技术', '佳能中国', '浪潮信息'];
  const sql = `
    DELETE FROM MainTable;
    INSERT OR IGNORE INTO ZD_Item (ItemName) SELECT value FROM json_each('${JSON.stringify(types)}');
    INSERT OR IGNORE INTO ZD_State (State) SELECT value FROM json_each('${JSON.stringify(states)}');
    INSERT OR IGNORE INTO ZD_Org (Organize) SELECT value FROM json_each('${JSON.stringify(orgs)}');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
    INSERT INTO MainTable SELECT i, ${list(types)}, '型号' || char(65 + i % 26) || (i % 977),
      printf('20%02d-%02d-%02d', 10 + i % 15, 1 + i % 12, 1 + i % 28), ${list(suppliers)},
      (1000 + (i * 37) % 9000), ${list(states)}, ${list(orgs)},
      '第' || (i % 50) || '号楼' || (i % 9) || '层 资产编号' || i FROM n;`;
  execFileSync('sqlite3', ['-cmd', '.timeout 10000', path.join(dir, 'test1.Sqlite3'), sql], { maxBuffer: 1 << 20 });
}

const grid = '[data-name=UniDBGrid1]';

// Runs "查询" and returns {shown, network} in ms, measured in the page.
async function query(page, expected) {
  // The page forgets the rows it holds, so the answer carries the whole register, as a user's first
  // query does: a page that holds them gets references to them (a few bytes) instead.
  await page.evaluate(() => {
    performance.clearResourceTimings();
    window.EQ.controls.UniDBGrid1.held = null;
  });
  const t0 = await page.evaluate(() => {
    const start = performance.now();
    document.querySelector('[data-name=UniButton2] button').click();
    return start;
  });
  // First rows shown: the first frame with rows of the new answer drawn and no mask covering the
  // grid (a band along its edge leaves it usable); all rows shown: every row held, none masked.
  const { first, shown } = await page.evaluate(({ sel, expected }) => new Promise((resolve) => {
    const ctl = window.EQ.controls.UniDBGrid1;
    const before = ctl.rowStore ? ctl.rowStore() : null;
    let first = NaN;
    const check = () => {
      const held = ctl.state ? ctl.state().rows : expected;
      const drawn = document.querySelector(`${sel} [data-key]`);
      const fresh = !ctl.rowStore || ctl.rowStore() !== before;
      if (Number.isNaN(first) && fresh && drawn && !document.querySelector('[data-role=mask]:not(.eq-mask-band)')) first = performance.now();
      if (held === expected && drawn && !document.querySelector('[data-role=mask]')) resolve({ first, shown: performance.now() });
      else requestAnimationFrame(check);
    };
    requestAnimationFrame(check);
  }), { sel: grid, expected });
  const { attempts, network, firstByte, lastByte, size, receive, parse, set } = await page.evaluate((t) => {
    const e = performance.getEntriesByType('resource').filter((r) => r.name.includes('/event') && r.startTime >= t);
    const mark = (name) => { const m = performance.getEntriesByName(name).filter((x) => x.startTime >= t); return m.length ? m[m.length - 1].startTime : NaN; };
    const parsed = mark('eq-answer-parsed');
    const received = mark('eq-answer-received');
    const set = mark('eq-rows-set');
    performance.clearMarks();
    // A request the page retried (its time-out passed before the answer began) counts from the
    // first attempt.
    const [first, last] = [e[0], e[e.length - 1]];
    return {
      attempts: e.length,
      network: last ? last.responseEnd - first.startTime : NaN,
      firstByte: last ? last.responseStart - t : NaN,
      size: last ? last.encodedBodySize : NaN,
      lastByte: last ? last.responseEnd - t : NaN,
      parse: parsed - received,
      receive: last ? received - last.responseEnd : NaN,
      set: set - parsed,
    };
  }, t0);
  if (attempts !== 1) console.error(`note: the query answer took ${attempts} attempts`);
  return { first: first - t0, shown: shown - t0, network, receive, parse, set, size, server: firstByte, transfer: lastByte - firstByte, page: shown - t0 - lastByte };
}

// Runs the query `RUNS` times with the browser asking for the given codings and, when mbit is set,
// with the network held to that many Mbit/s each way; returns the medians. `page` is a pipe page
// (bench/cdp.mjs): the network domain is enabled for the emulation only, keeping no bodies.
async function queryOver(page, expected, { acceptEncoding = null, mbit = 0 } = {}) {
  await page.send('Network.enable', { maxTotalBufferSize: 1024, maxResourceBufferSize: 1024 });
  if (acceptEncoding) await page.send('Network.setExtraHTTPHeaders', { headers: { 'Accept-Encoding': acceptEncoding } });
  if (mbit) {
    const bytesPerSecond = (mbit * 1e6) / 8;
    await page.send('Network.emulateNetworkConditions', {
      offline: false, latency: 1, downloadThroughput: bytesPerSecond, uploadThroughput: bytesPerSecond,
    });
  }
  const runs = [];
  const codings = new Set();
  const off = page.on('Network.responseReceived', ({ response }) => {
    if (!response.url.includes('/event')) return;
    const coding = Object.entries(response.headers).find(([k]) => k.toLowerCase() === 'content-encoding');
    codings.add(coding ? coding[1] : 'identity');
  });
  try {
    for (let i = 0; i < RUNS; ++i) runs.push(await query(page, expected));
  } finally {
    off();
    await page.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await page.send('Network.setExtraHTTPHeaders', { headers: {} });
    await page.send('Network.disable');
  }
  const mid = (k) => median(runs.map((r) => r[k]));
  const sent = `${[...codings].join('+')}, ${(mid('size') / 1e6).toFixed(2)} MB sent`;
  return { shown: mid('shown'), server: mid('server'), transfer: mid('transfer'), page: mid('page'), codings: sent };
}

async function heapMb(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  await cdp.detach();
  return metrics.find((m) => m.name === 'JSHeapUsedSize').value / 1048576;
}

async function enter(page) {
  await page.locator('[data-name=Image1]').click();
  await page.locator('[data-name=UniPageControl1][data-active=UniTabSheet1]').waitFor();
  await page.evaluate(() => window.EQ.idle());
}

async function scrollTo(page, key) {
  await page.evaluate(({ sel, key }) => {
    const v = document.querySelector(`${sel} .slick-viewport-top.slick-viewport-left, ${sel} .tabulator-tableholder`);
    const row = document.querySelector(`${sel} [data-key]`);
    v.scrollTop = (key - 3) * (row ? row.offsetHeight : 24);
  }, { sel: grid, key });
  await page.locator(`${grid} [data-key="${key}"]`).waitFor({ timeout: 20_000 });
}

// The query's timings, in a pipe browser's page (see bench/cdp.mjs); returns the time shown.
async function queryTimings(server, browser, count, prefix, { select }) {
  const page = await browser.newPage(server.url);
  await page.evaluate(() => document.querySelector('[data-name=Image1]').click());
  await page.waitFor(() => !!document.querySelector('[data-name=UniPageControl1][data-active=UniTabSheet1]'));
  await page.evaluate(() => window.EQ.idle());
  const runs = [];
  for (let i = 0; i < (select ? RUNS : 1); ++i) runs.push(await query(page, count));
  const mid = (k) => median(runs.map((r) => r[k]));
  const shown = mid('shown');
  print(`${prefix}query_first_byte_ms`, mid('server'), 'ms');
  print(`${prefix}query_first_shown_ms`, mid('first'), 'ms');
  print(`${prefix}query_shown_ms`, shown, 'ms');
  print(`${prefix}query_network_ms`, mid('network'), 'ms');
  print(`${prefix}query_ratio`, shown / mid('network'), 'x');
  print(`${prefix}query_receive_ms`, mid('receive'), 'ms');
  print(`${prefix}query_parse_ms`, mid('parse'), 'ms');
  print(`${prefix}query_rows_set_ms`, mid('set'), 'ms');
  if (select) {
    const plain = await queryOver(page, count, { acceptEncoding: 'identity' });
    print(`${prefix}query_plain_ms`, plain.shown, `ms (${plain.codings})`);
    const fast = await queryOver(page, count, { mbit: 100 });
    print(`${prefix}query_100mbit_ms`, fast.shown, `ms (${fast.codings})`);
    for (const part of ['server', 'transfer', 'page']) print(`${prefix}query_100mbit_${part}_ms`, fast[part], 'ms');
    const office = await queryOver(page, count, { mbit: 100, acceptEncoding: 'gzip, deflate' });
    print(`${prefix}query_100mbit_gzip_ms`, office.shown, `ms (${office.codings})`);
    for (const part of ['server', 'transfer', 'page']) print(`${prefix}query_100mbit_gzip_${part}_ms`, office[part], 'ms');
    const wifi = await queryOver(page, count, { mbit: 20, acceptEncoding: 'gzip, deflate' });
    print(`${prefix}query_20mbit_gzip_ms`, wifi.shown, `ms (${wifi.codings})`);
  }
  await page.close();
  return shown;
}

// Clicks in the page and waits until `done()` holds in a drawn frame; the time between, in ms.
async function timed(page, click, done, arg) {
  return page.evaluate(({ click, done, arg }) => new Promise((resolve) => {
    const start = performance.now();
    new Function('arg', click)(arg);
    const check = () => (new Function('arg', done)(arg) ? resolve(performance.now() - start) : requestAnimationFrame(check));
    requestAnimationFrame(check);
  }), { click, done, arg });
}

// Sorting, searching, changing many records and printing, each against the query's own time.
async function pageTools(page, count, prefix, shown) {
  const ratio = (name, ms) => {
    print(`${prefix}${name}_ms`, ms, 'ms');
    print(`${prefix}${name}_ratio`, ms / shown, 'x');
  };
  const header = (title) => `[...document.querySelectorAll('${grid} .slick-header-column')].find((h) => h.textContent.trim() === '${title}')`;
  for (const [name, title] of [['sort_supplier', '购入厂家'], ['sort_value', '购入初值']]) {
    const ms = await timed(page, `${header(title)}.click()`, `return ${header(title)}.getAttribute('aria-sort') === 'ascending' && !!document.querySelector('${grid} [data-key]')`);
    ratio(name, ms);
  }
  // Search text in every record (the remark), so the whole register comes back through it.
  await page.locator('[data-name=SearchEdit] input').fill('号楼');
  const search = await query(page, count);
  ratio('search', search.shown);
  await page.locator('[data-name=SearchEdit] input').fill('');
  await query(page, count);

  // Changing the department of 1,000 selected records, then of all of them.
  for (const [name, selectAll] of [['bulk_1000', false], ['bulk_all', true]]) {
    if (selectAll) {
      await page.locator(`${grid} [data-role=select-all]`).click();
    } else {
      await page.locator(`${grid} [data-key="1"] [data-role=select]`).click();
      await scrollTo(page, SELECT);
      await page.locator(`${grid} [data-key="${SELECT}"] [data-role=select]`).click({ modifiers: ['Shift'] });
    }
    await page.locator(`${grid} [data-key]`).first().locator('[data-field]').nth(3).click({ button: 'right' });
    await page.locator('[data-action=bulk-change]').click();
    await page.locator('[data-role=bulk] select[data-role=field]').selectOption({ label: '所属部门' });
    await page.locator('[data-role=bulk] select[data-role=value]').selectOption({ label: selectAll ? '行政部' : '技术部' });
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const start = performance.now();
      document.querySelector('[data-role=bulk] [data-button=Yes]').click();
      window.EQ.idle().then(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    }));
    ratio(name, ms);
    await page.locator(`${grid} [data-role=select-all]`).click();
    if (await page.locator(`${grid} [data-role=select-all]`).isChecked()) await page.locator(`${grid} [data-role=select-all]`).click();
  }

  // The print view of 10,000 selected records.
  await page.locator(`${grid} [data-key="1"] [data-role=select]`).click();
  await scrollTo(page, 10_000);
  await page.locator(`${grid} [data-key="10000"] [data-role=select]`).click({ modifiers: ['Shift'] });
  await page.locator(`${grid} [data-key]`).first().locator('[data-field]').nth(3).click({ button: 'right' });
  const printMs = await timed(page, `document.querySelector('[data-action=print]').click()`,
    `const v = document.querySelector('[data-role=print] tbody'); return !!v && v.rows.length === 10000`);
  print(`${prefix}print_10000_ms`, printMs, 'ms');
  await page.locator('[data-role=print] button').nth(1).click();
  await page.locator(`${grid} [data-role=select-all]`).click();
  if (await page.locator(`${grid} [data-role=select-all]`).isChecked()) await page.locator(`${grid} [data-role=select-all]`).click();
}

async function measure(server, context, browser, count, prefix, { select }) {
  fill(server.cwd, count);
  const shown = await queryTimings(server, browser, count, prefix, { select });
  const page = await openApp(context, server.url);
  await enter(page);
  print(`${prefix}query_shown_inspected_ms`, (await query(page, count)).shown, 'ms');
  print(`${prefix}heap_mb`, await heapMb(page), 'MB');
  // The rows' bytes are held outside the JavaScript heap (an ArrayBuffer): its size, for the record.
  const bytes = await page.evaluate(() => (window.EQ.controls.UniDBGrid1.rowBytes ? window.EQ.controls.UniDBGrid1.rowBytes() : NaN));
  print(`${prefix}row_bytes_mb`, bytes / 1048576, 'MB');

  if (select) {
    await pageTools(page, count, prefix, shown);
    await query(page, count);
    await scrollTo(page, 1);
    // Shift+click range: the first row's box, then the 1,000th row's box with Shift.
    const ctl = () => page.evaluate(() => (window.EQ.controls.UniDBGrid1.state ? window.EQ.controls.UniDBGrid1.state() : null));
    await page.locator(`${grid} [data-key="1"] [data-role=select]`).click();
    await scrollTo(page, SELECT);
    const t = Date.now();
    await page.locator(`${grid} [data-key="${SELECT}"] [data-role=select]`).click({ modifiers: ['Shift'] });
    const state = await ctl();
    print(`${prefix}select_range_ms`, Date.now() - t, 'ms');
    if (!state || state.selected !== SELECT) {
      print(`${prefix}delete_ms`, 'n/a', 'ms');
    } else {
      await page.locator(`${grid} [data-key="${SELECT - 1}"] [data-field]`).nth(3).click({ button: 'right' });
      await page.locator('[data-name=N4]').click();
      await page.locator('[data-role=dialog]').waitFor();
      const t0 = await page.evaluate(() => {
        const start = performance.now();
        document.querySelector('[data-role=dialog] [data-button=Yes]').click();
        return start;
      });
      const done = await page.evaluate((expected) => new Promise((resolve) => {
        const check = () => {
          const s = window.EQ.controls.UniDBGrid1.state();
          if (s.rows === expected && !document.querySelector('[data-role=mask]')) resolve(performance.now());
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }), count - SELECT);
      print(`${prefix}delete_ms`, done - t0, 'ms');
      print(`${prefix}delete_ratio`, (done - t0) / shown, 'x');
      // Then every row left: the header box, the menu, Yes.
      await page.locator(`${grid} [data-role=select-all]`).click();
      await page.locator(`${grid} [data-key]`).first().locator('[data-field]').nth(3).click({ button: 'right' });
      await page.locator('[data-name=N4]').click();
      await page.locator('[data-role=dialog]').waitFor();
      const t1 = Date.now();
      await page.locator('[data-role=dialog] [data-button=Yes]').click();
      await page.waitForFunction(() => window.EQ.controls.UniDBGrid1.state().rows === 0 && !document.querySelector('[data-role=mask]'), null, { timeout: 600_000, polling: 50 });
      print(`${prefix}delete_all_ms`, Date.now() - t1, 'ms');
    }
  } else {
    // The last row can be scrolled to and is drawn.
    let ok = 1;
    try { await scrollTo(page, count); } catch { ok = 0; }
    print(`${prefix}scroll_last_ok`, ok, 'bool');
  }
  await page.close();
}

const server = await startServer();
const context = await launchBrowser({ viewport: { width: 1600, height: 900 } });
const browser = await launchPipeBrowser({ width: 1600, height: 900 });
try {
  const first = await openApp(context, server.url); // the first session creates the tables
  await first.close();
  await measure(server, context, browser, ROWS, 'grid_', { select: true });
  if (BIG > 0) await measure(server, context, browser, BIG, 'grid_big_', { select: false });
} finally {
  await browser.close();
  await context.close();
  await server.stop();
}
