// Attack figures of the release server, measured on the loopback interface. Prints one line per
// figure: name<TAB>value<TAB>unit.
//
//   slow_idle_page_and_query  Chromium loads the page and runs a query while 200 connections send
//                             their header one byte at a time and 500 sit idle (reopened as the
//                             server closes them)
//   drip_1100_page_and_query  the same while 1,100 connections from another address send a header
//                             byte every 2 s (more than the server's 1,024 threads)
//   rss_*                     the server's resident memory before and after each refused request
//   crosssite_*, commas_*, uploads_*, exports_*: below, at their functions
//
// EQUIPREG_BIN names the server (default build/equipreg).
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, openApp, sql, startServer } from '../tests/e2e/harness.mjs';
import { Session } from './client.mjs';
import { dictionarySql, writeRegisterCsv } from './data.mjs';

const SLOW = Number(process.env.ATTACK_SLOW ?? 200);
const IDLE = Number(process.env.ATTACK_IDLE ?? 500);
const DRIP = Number(process.env.ATTACK_DRIP ?? 1100);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const print = (name, value, unit) => console.log(`${name}\t${value}\t${unit}`);

function rssMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Math.round(Number(/VmRSS:\s+(\d+)/.exec(status)[1]) / 1024);
}

// Connections that hold a server thread without ever finishing a request. Each is reopened when
// the server closes it, so the pressure stays for the whole measurement. They come from another
// loopback address (another computer, for the server), as an attack does.
function holdConnections(port, count, slow, { from = '127.0.0.2', everyMs = 1000 } = {}) {
  const sockets = new Set();
  let running = true;
  const open = () => {
    if (!running) return;
    const sock = net.connect({ host: '127.0.0.1', port, localAddress: from });
    sockets.add(sock);
    sock.on('error', () => {});
    sock.on('close', () => {
      sockets.delete(sock);
      if (running) setTimeout(open, 50);
    });
    if (slow) {
      sock.on('connect', () => sock.write('GET / HTTP/1.1\r\nHost: x\r\nX-Slow: '));
      const drip = setInterval(() => (sock.writable ? sock.write('a') : clearInterval(drip)), everyMs);
      sock.on('close', () => clearInterval(drip));
    }
  };
  for (let i = 0; i < count; i++) open();
  return () => {
    running = false;
    for (const sock of sockets) sock.destroy();
  };
}

async function pageAndQuery(context, url) {
  const started = Date.now();
  const page = await openApp(context, url, { timeout: 60_000 });
  await page.locator('[data-name=Image1]').click();
  await page.locator('[data-name=UniPageControl1][data-active=UniTabSheet1]').waitFor({ timeout: 60_000 });
  await page.locator('[data-name=UniButton2] button').click();
  await page.evaluate(() => window.EQ.idle());
  const elapsed = Date.now() - started;
  await page.close();
  return elapsed;
}

// Sends raw bytes and resolves to the status line of the answer (or the way the server hung up).
function raw(port, write) {
  return new Promise((resolve) => {
    const sock = net.connect({ host: '127.0.0.1', port });
    let answer = '';
    sock.setTimeout(60_000, () => sock.destroy());
    sock.on('data', (d) => { if (answer.length < 200) answer += d.toString('latin1'); });
    sock.on('error', () => {});
    sock.on('close', () => resolve(answer.split('\r\n')[0] || 'closed'));
    sock.on('connect', () => write(sock));
  });
}

async function writeAll(sock, chunk, times) {
  for (let i = 0; i < times && sock.writable; i++) {
    if (!sock.write(chunk)) await new Promise((resolve) => sock.once('drain', resolve));
  }
}

const server = await startServer();
const context = await launchBrowser();
try {
  await pageAndQuery(context, server.url); // warm up: page cache, database file
  print('normal_page_and_query', await pageAndQuery(context, server.url), 'ms');

  const releaseSlow = holdConnections(server.port, SLOW, true);
  const releaseIdle = holdConnections(server.port, IDLE, false);
  await sleep(3000);
  print('slow_idle_page_and_query', await pageAndQuery(context, server.url), 'ms');
  releaseSlow();
  releaseIdle();
  await sleep(1000);

  // 1,100 clients dripping a header byte every 2 s: more than the server's 1,024 threads.
  const releaseDrip = holdConnections(server.port, DRIP, true, { everyMs: 2000 });
  await sleep(5000);
  const dripped = await pageAndQuery(context, server.url);
  print('drip_1100_page_and_query', dripped, 'ms');
  releaseDrip();
  await sleep(1000);

  const pid = server.proc.pid;
  const page = await (await fetch(server.url, { headers: { Accept: 'text/html' } })).text();
  const session = /"session":"([0-9a-f]{32})"/.exec(page)[1];
  const event = (body) => fetch(`${server.url}s/${session}/event`, { method: 'POST', body })
    .then((r) => r.status).catch(() => 'failed');
  await event('{"event":{"type":"init"}}');
  print('rss_before_attacks', rssMb(pid), 'MB');

  await event('{"values":' + '['.repeat(100_000) + ']'.repeat(100_000) + '}');
  print('rss_after_nesting_100k', rssMb(pid), 'MB');

  const keys = Array.from({ length: 2_500_000 }, (_, i) => `"${i}"`).join(',');
  await event(`{"values":{"UniDBGrid1":{"selected":[${keys}]}}}`);
  print('rss_after_selection_27mb', rssMb(pid), 'MB');

  const big = 'x'.repeat(1024 * 1024);
  print('status_event_100mb', await raw(server.port, async (sock) => {
    sock.write(`POST /s/${session}/event HTTP/1.1\r\nHost: x\r\nContent-Length: ${100 * 1024 * 1024}\r\n\r\n`);
    await writeAll(sock, big, 100);
  }), '');
  print('rss_after_event_100mb', rssMb(pid), 'MB');

  const header = `X-Fill: ${'h'.repeat(8000)}\r\n`;
  await raw(server.port, async (sock) => {
    sock.write('GET /res/app.css HTTP/1.1\r\nHost: x\r\n');
    await writeAll(sock, header, 16_000); // 128 MB of headers
    sock.end('\r\n');
  });
  print('rss_after_headers_128mb', rssMb(pid), 'MB');
  await sleep(12_000);
  print('rss_12s_after_headers', rssMb(pid), 'MB');

  print('status_upload_1gib', await raw(server.port, async (sock) => {
    const boundary = 'b0undary';
    const head = `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="MainTable.CSV"\r\n\r\n`;
    const size = 1024 * 1024 * 1024;
    sock.write(`POST /s/${session}/upload/UniFileUploadButton1 HTTP/1.1\r\nHost: x\r\n` +
      `Content-Type: multipart/form-data; boundary=${boundary}\r\n` +
      `Content-Length: ${head.length + size + boundary.length + 8}\r\n\r\n${head}`);
    await writeAll(sock, 'a'.repeat(1024 * 1024), 1024);
    sock.end(`\r\n--${boundary}--\r\n`);
  }), '');
  print('rss_after_upload_1gib', rssMb(pid), 'MB');
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  print('rss_peak', Math.round(Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024), 'MB');
  print('still_serving', (await fetch(`${server.url}res/app.css`)).status, '');
  await uploadAndExportFigures();
  await crossSiteFigure();
} finally {
  await context.close();
  await server.stop();
}

// Another web page with 35 image and script tags pointing at the office's server, open in a browser
// and loaded again every 20 s (ATTACK_CROSSSITE_MS in all, default a minute). The server's name
// resolves to loopback inside that browser only, so it is the plain-http office address to which
// Chromium sends no Fetch Metadata.
//   crosssite_35_tags_sessions  sessions the page opened (the tags' requests it sent beside it)
async function crossSiteFigure() {
  const s = await startServer();
  const sitePort = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  const office = `http://office-pc:${s.port}/`;
  const tags = Array.from({ length: 35 }, (_, i) =>
    i % 5 === 4 ? `<script src="${office}?s${i}"></script>` : `<img src="${office}?i${i}">`).join('');
  const site = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
    res.end(`<!doctype html><title>other site</title>${tags}`);
  });
  await new Promise((resolve) => site.listen(sitePort, '127.0.0.1', resolve));
  const browser = await launchBrowser({
    args: ['--host-resolver-rules=MAP office-pc 127.0.0.1, MAP other-site.example 127.0.0.1'],
  });
  try {
    const page = await browser.newPage();
    let asked = 0;
    page.on('request', (r) => { if (r.url().startsWith(office)) asked++; });
    const until = Date.now() + Number(process.env.ATTACK_CROSSSITE_MS ?? 60_000);
    do {
      await page.goto(`http://other-site.example:${sitePort}/`, { waitUntil: 'networkidle' });
      await sleep(Math.min(20_000, Math.max(0, until - Date.now())));
    } while (Date.now() < until);
    print('crosssite_35_tags_sessions', (s.output().match(/session opened/g) ?? []).length, `sessions (${asked} requests)`);
  } finally {
    await browser.close();
    site.close();
    await s.stop();
  }
}

// Uploads and exports, each on a fresh server so its peak memory is its own:
//   commas_250mb_peak_mb   peak memory while a line of 250 MB of commas is refused (idle + upload)
//   uploads_6x200mb_temp_max_mb  the most the temp folder held while one session sent six 200 MB
//                          files named not-a-table.txt at once
//   exports_30x4_rss_mb    memory with thirty sessions' four exports of 100,000 records waiting
async function uploadAndExportFigures() {
  const mb = (bytes) => Math.round(bytes / (1024 * 1024));
  {
    const s = await startServer();
    try {
      const idle = rssMb(s.proc.pid);
      const session = new Session(`http://127.0.0.1:${s.port}`, { timeoutMs: 600_000 });
      await session.open();
      // A key first: a line of commas alone is the stop line, which is never split.
      const line = Buffer.alloc(250 * 1024 * 1024, ',');
      line[0] = '1'.charCodeAt(0);
      await session.upload('UniFileUploadButton1', 'MainTable.CSV', Buffer.concat([Buffer.from('h\r\n'), line]));
      const status = fs.readFileSync(`/proc/${s.proc.pid}/status`, 'utf8');
      print('commas_250mb_idle', idle, 'MB');
      print('commas_250mb_peak_mb', Math.round(Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024), 'MB');
      await session.end();
    } finally {
      await s.stop();
    }
  }
  {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-attack-'));
    const s = await startServer({ cwd: dir, args: ['--start-folder', dir] });
    try {
      const temp = path.join(dir, 'temp');
      const session = new Session(`http://127.0.0.1:${s.port}`, { timeoutMs: 600_000 });
      await session.open();
      let most = 0;
      const watch = setInterval(() => {
        let sum = 0;
        for (const f of fs.existsSync(temp) ? fs.readdirSync(temp) : []) {
          try { sum += fs.statSync(path.join(temp, f)).size; } catch { /* gone meanwhile */ }
        }
        most = Math.max(most, sum);
      }, 50);
      const body = Buffer.alloc(200 * 1024 * 1024, 'x');
      const answers = await Promise.all(Array.from({ length: 6 }, () => {
        const one = new Session(session.base, { timeoutMs: 600_000 });
        one.id = session.id;
        return one.upload('UniFileUploadButton1', 'not-a-table.txt', body).then((r) => r.answer().main?.error?.text ?? '', (e) => String(e));
      }));
      clearInterval(watch);
      print('uploads_6x200mb_temp_max_mb', mb(most), 'MB');
      print('uploads_6x200mb_refused', answers.filter((a) => a).length, 'of 6');
      await session.end();
    } finally {
      await s.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-attack-'));
    const csv = path.join(dir, 'MainTable.CSV');
    writeRegisterCsv(csv, 100_000);
    const s = await startServer();
    try {
      const loader = new Session(`http://127.0.0.1:${s.port}`, { timeoutMs: 600_000 });
      await loader.open(); // creates the tables
      sql(s.cwd, dictionarySql());
      await loader.upload('UniFileUploadButton1', 'MainTable.CSV', fs.readFileSync(csv));
      await loader.end();
      await sleep(2000);
      const idle = rssMb(s.proc.pid);
      const sessions = [];
      for (let i = 0; i < 30; i++) {
        const one = new Session(`http://127.0.0.1:${s.port}`, { timeoutMs: 600_000 });
        await one.open();
        await one.click('Image1');
        await one.click('UniButton2'); // the query, which the export writes out
        for (let e = 0; e < 4; e++) await one.click('UniButton3'); // downloads left waiting
        sessions.push(one);
      }
      print('exports_30x4_idle_rss_mb', idle, 'MB');
      print('exports_30x4_rss_mb', rssMb(s.proc.pid), 'MB');
      for (const one of sessions) await one.end();
    } finally {
      await s.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
}
