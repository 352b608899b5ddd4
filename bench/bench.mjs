// The side-by-side benchmark behind scripts/bench.sh: the release server driven over loopback HTTP
// as the page drives it, against the sqlite3 command-line tool on the same data. Prints one table.
//
//   node bench/bench.mjs --bin build/equipreg [--rows 100000] [--million] [--runs 5]
//                        [--load-seconds 60] [--no-load] [--no-memory] [--no-browser] [--no-attack]
//                        [--no-history] [--keep]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Session, answerError, median, request } from './client.mjs';
import { columns, dictionarySql, writeRegisterCsv } from './data.mjs';
import { registerKinds, runLoad } from './load.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.dirname(here);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.error('bench:', ...a);

function options(argv) {
  const o = { bin: path.join(root, 'build/equipreg'), rows: 100000, million: false, runs: 5, loadSeconds: 60,
    load: true, memory: true, browser: true, attack: true, history: true, keep: false, afterEndSeconds: 60 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--bin') o.bin = path.resolve(argv[++i]);
    else if (a === '--rows') o.rows = Number(argv[++i]);
    else if (a === '--million') o.million = true;
    else if (a === '--runs') o.runs = Number(argv[++i]);
    else if (a === '--load-seconds') o.loadSeconds = Number(argv[++i]);
    else if (a === '--after-end-seconds') o.afterEndSeconds = Number(argv[++i]);
    else if (a === '--no-load') o.load = false;
    else if (a === '--no-memory') o.memory = false;
    else if (a === '--no-browser') o.browser = false;
    else if (a === '--no-attack') o.attack = false;
    else if (a === '--no-history') o.history = false;
    else if (a === '--keep') o.keep = true;
    else throw new Error(`unknown option ${a}`);
  }
  return o;
}

const selectSql = `SELECT ${columns.join(', ')} FROM MainTable ORDER BY UUID ASC`;

function sqlite(db, input) {
  const r = spawnSync('sqlite3', [db], { input, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`sqlite3 failed: ${r.stderr}`);
  return r.stdout;
}

// Runs a shell command and returns its wall time in seconds.
function timedShell(command, cwd) {
  const started = process.hrtime.bigint();
  const r = spawnSync('bash', ['-c', command], { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  const s = Number(process.hrtime.bigint() - started) / 1e9;
  if (r.status !== 0) throw new Error(`${command}: ${r.stderr}`);
  return s;
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

function rssMb(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { rss: kb('VmRSS') / 1024, peak: kb('VmHWM') / 1024 };
}

class Server {
  constructor(bin, folder) {
    this.bin = bin;
    this.folder = folder;
  }

  async start() {
    this.port = await freePort();
    this.url = `http://127.0.0.1:${this.port}`;
    const out = fs.openSync(path.join(this.folder, 'server.log'), 'a');
    this.proc = spawn(this.bin, ['--port', String(this.port)], { cwd: this.folder, stdio: ['ignore', out, out] });
    fs.closeSync(out);
    this.exited = new Promise((r) => this.proc.on('exit', r));
    for (let i = 0; i < 200; i++) {
      try {
        const r = await request(undefined, this.url + '/res/app.css', { timeoutMs: 1000 });
        if (r.status === 200) return this;
      } catch {}
      await sleep(50);
    }
    throw new Error('the server did not start');
  }

  memory() {
    return rssMb(this.proc.pid);
  }

  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
    await this.exited;
    clearTimeout(timer);
  }
}

// The project's database: created by the server itself, then filled by the CLI (fast and neutral).
async function makeDatabase(bin, folder, csvFile) {
  fs.mkdirSync(folder, { recursive: true });
  const server = await new Server(bin, folder).start();
  const s = new Session(server.url);
  await s.open();
  await s.end();
  await server.stop();
  const db = path.join(folder, 'test1.Sqlite3');
  sqlite(db, `${dictionarySql()}\nDELETE FROM MainTable;\n.import --csv --skip 1 ${csvFile} MainTable\nPRAGMA wal_checkpoint(TRUNCATE);\n`);
  return db;
}

async function querySession(url) {
  const s = new Session(url);
  await s.open();
  await s.click('Image1');
  return s;
}

const middleKey = (rows) => rows[Math.floor(rows.length / 2)][0];

// Clicks 查询 with no filter: the whole register. Returns seconds and the row count.
async function projectQuery(s) {
  const r = await s.click('UniButton2');
  const answer = r.answer();
  if (answerError(answer)) throw new Error(`query: ${answerError(answer)}`);
  s.lastRows = answer.rows.UniDBGrid1.rows;
  return { s: r.ms / 1000, rows: answer.rows.UniDBGrid1.rows.length, bytes: r.bytes };
}

async function projectExport(s) {
  const started = process.hrtime.bigint();
  const r = await s.click('UniButton3');
  const answer = r.answer();
  if (answerError(answer)) throw new Error(`export: ${answerError(answer)}`);
  const d = await s.download(answer.main.downloads[0].url);
  return { s: Number(process.hrtime.bigint() - started) / 1e9, bytes: d.bytes };
}

// The register's file sent through the dictionary page's first import button: the import alone,
// whose answer refreshes only that page's types grid. The query page's button answers with the
// whole register queried again, a query on top of the import.
async function importSession(url) {
  const s = new Session(url);
  await s.open();
  await s.click('Image3');
  return s;
}

async function projectImport(s, bytes) {
  const r = await s.upload('UniFileUploadButton4', 'MainTable.CSV', bytes);
  const error = answerError(r.answer());
  if (error) throw new Error(`import: ${error}`);
  return { s: r.ms / 1000 };
}

// How many import backups the server's log says have ended (written or failed).
function backupsEnded(folder) {
  const log = fs.readFileSync(path.join(folder, 'server.log'), 'utf8');
  return (log.match(/backup \(import\) (written|failed)/g) || []).length;
}

async function until(test, ms) {
  for (const end = Date.now() + ms; Date.now() < end && !test(); ) await sleep(20);
}

// The three timed pairs, project and reference alternating.
async function sideBySide(o, bin, folder, csvFile, refDb, runs) {
  const server = await new Server(bin, folder).start();
  const s = await querySession(server.url);
  // A second user who queries the same unchanged register right after the first.
  const other = await querySession(server.url);
  const importer = await importSession(server.url);
  // The project imports what it exports (GB18030); the reference tool reads only UTF-8.
  const csvBytes = spawnSync('iconv', ['-f', 'UTF-8', '-t', 'GB18030', csvFile], { maxBuffer: 1 << 30 }).stdout;
  const t = { query: [], queryShared: [], queryAfterEdit: [], queryRef: [], export: [], exportRef: [], import: [], importRef: [], undo: [] };
  let rows = 0, answerBytes = 0, exportBytes = 0;
  const importScript = path.join(folder, 'import.sql');
  fs.writeFileSync(importScript, `BEGIN;\nDELETE FROM MainTable;\n.import --csv --skip 1 ${csvFile} MainTable\nCOMMIT;\n`);
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? ['ref', 'project'] : ['project', 'ref'];
    for (const who of order) {
      if (who === 'project') {
        const q = await projectQuery(s);
        t.query.push(q.s);
        rows = q.rows;
        answerBytes = q.bytes;
        const again = await projectQuery(other);
        if (again.rows !== q.rows) throw new Error(`query: ${again.rows} rows for the second user, ${q.rows} for the first`);
        t.queryShared.push(again.s);
        // One cell edited by the second user, then the first user's query: the reading follows
        // the edit instead of being read again.
        const edited = await other.event({ type: 'setCellValue', control: 'UniDBGrid1', key: middleKey(other.lastRows), col: 8, value: `基准 第${i}轮` });
        if (answerError(edited.answer())) throw new Error(`edit: ${answerError(edited.answer())}`);
        t.queryAfterEdit.push((await projectQuery(s)).s);
        const e = await projectExport(s);
        t.export.push(e.s);
        exportBytes = e.bytes;
        const copies = backupsEnded(folder);
        t.import.push((await projectImport(importer, csvBytes)).s);
        // The import's backup is written once its answer is out; the undo waits for it, so it is
        // timed on a machine as quiet as the import's own (nobody undoes within milliseconds).
        await until(() => backupsEnded(folder) > copies, 30_000);
        // The import just made, undone (the table it replaced comes back): timed like an import.
        const last = Number(sqlite(path.join(folder, 'test1.Sqlite3'), 'SELECT MAX(id) FROM EquipReg_History;'));
        const undone = await importer.event({ type: 'undo', control: 'HistoryView1', id: last });
        if (answerError(undone.answer())) throw new Error(`undo: ${answerError(undone.answer())}`);
        t.undo.push(undone.ms / 1000);
      } else {
        t.queryRef.push(timedShell(`sqlite3 -json ${refDb} "${selectSql}" >/dev/null`, folder));
        t.exportRef.push(timedShell(`sqlite3 -csv -header ${refDb} "${selectSql}" | iconv -f UTF-8 -t GB18030 >ref-export.csv`, folder));
        t.importRef.push(timedShell(`sqlite3 ${refDb} <${importScript}`, folder));
      }
    }
  }
  await s.end();
  await other.end();
  await importer.end();
  const after = server.memory();
  await server.stop();
  const m = (k) => median(t[k]);
  return {
    rows, answerBytes, exportBytes, rss: after,
    query: m('query'), queryShared: m('queryShared'), queryAfterEdit: m('queryAfterEdit'), queryRef: m('queryRef'), export: m('export'), exportRef: m('exportRef'),
    import: m('import'), importRef: m('importRef'), undo: m('undo'),
  };
}

// The history view opened on a history of 1,000,000 operations (one changed record each, written
// straight into a copy of the register): the menu item's click to the answer with its first page.
async function historyView(bin, base, db) {
  const folder = path.join(base, 'history');
  fs.mkdirSync(folder, { recursive: true });
  fs.copyFileSync(db, path.join(folder, 'test1.Sqlite3'));
  sqlite(path.join(folder, 'test1.Sqlite3'), `BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000)
INSERT INTO EquipReg_History (at, tag, address, kind, tbl, rows, summary)
  SELECT strftime('%s', 'now') - 1000000 + i, 'bench1', '127.0.0.1', 'edit', 'MainTable', 1, '修改 备注: a → b' FROM n;
INSERT INTO EquipReg_HistoryRow (op, tbl, key, old, new)
  SELECT id, 'MainTable', id % 100000 + 1, X'08030161', X'08030162' FROM EquipReg_History;
COMMIT;`);
  const server = await new Server(bin, folder).start();
  const s = new Session(server.url);
  await s.open();
  await s.click('Image1');
  const times = [];
  for (let i = 0; i < 3; i++) {
    const r = await s.click('NHistory1');
    if (answerError(r.answer())) throw new Error(`history: ${answerError(r.answer())}`);
    times.push(r.ms);
  }
  await s.end();
  await server.stop();
  return { ms: median(times) };
}

async function memoryPhases(o, bin, folder) {
  const server = await new Server(bin, folder).start();
  const out = {};
  await sleep(1000);
  out.idle = server.memory().rss;
  const sessions = Array.from({ length: 30 }, () => new Session(server.url));
  for (const s of sessions.slice(0, 10)) await s.open();
  await sleep(1000);
  out.idleSession = (server.memory().rss - out.idle) / 10;
  for (const s of sessions.slice(10)) await s.open();
  // All thirty at once, as a room full of people would: the register on the query page (查询 with no
  // filter), then the entry page, which also holds it.
  out.failed = 0;
  await Promise.all(sessions.map(async (s) => {
    try {
      await s.click('Image1');
      // Only the answers' main parts are read: thirty whole answers parsed at once here would
      // keep this process from reading the server's for seconds.
      const q = await s.click('UniButton2');
      if (answerError({ main: q.main() })) throw new Error(answerError({ main: q.main() }));
      const e = await s.click('Image2');
      if (answerError({ main: e.main() })) throw new Error(answerError({ main: e.main() }));
    } catch (e) {
      out.failed++;
      log(`memory: ${e.message}`);
    }
  }));
  await sleep(1000);
  const held = server.memory();
  out.held30 = held.rss;
  out.peak30 = held.peak;
  for (const s of sessions) await s.end();
  log(`memory: sessions ended, waiting ${o.afterEndSeconds} s`);
  await sleep(o.afterEndSeconds * 1000);
  out.afterEnd = server.memory().rss;
  await server.stop();
  return out;
}

async function million(o, bin, base) {
  const folder = path.join(base, 'million');
  fs.mkdirSync(folder, { recursive: true });
  const csvFile = path.join(folder, 'register.csv');
  log('1M: writing the data');
  writeRegisterCsv(csvFile, 1000000);
  const db = await makeDatabase(bin, folder, csvFile);
  const refDb = path.join(folder, 'ref.db');
  fs.copyFileSync(db, refDb);
  log('1M: query, export, import');
  const r = await sideBySide(o, bin, folder, csvFile, refDb, 1);
  // One session holding the whole register, the process otherwise idle.
  const server = await new Server(bin, folder).start();
  await sleep(500);
  const idle = server.memory().rss;
  const s = await querySession(server.url);
  const q = await projectQuery(s);
  await sleep(1000);
  const held = server.memory();
  await s.end();
  await server.stop();
  return { ...r, rows: q.rows, idle, held: held.rss, peak: held.peak };
}

// Figures from the helper scripts (name<TAB>value<TAB>unit lines), when they are there.
function helperFigures(command, args, env) {
  const r = spawnSync(command, args, { cwd: root, env: { ...process.env, ...env }, encoding: 'utf8', timeout: 15 * 60 * 1000 });
  if (r.status !== 0) log(`${args[0]} exited ${r.status}: ${(r.stderr || '').slice(-500)}`);
  const figures = [];
  for (const line of (r.stdout || '').split('\n')) {
    const [name, value, unit] = line.split('\t');
    if (name && value !== undefined) figures.push({ name, value, unit: unit || '' });
  }
  return figures;
}

function table(o, res) {
  const lines = [];
  const row = (...cells) => lines.push(`| ${cells.join(' | ')} |`);
  const s = (v) => `${v.toFixed(3)} s`;
  const mb = (v) => `${v.toFixed(0)} MB`;
  const ms = (v) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : '-');
  const ratio = (p, r) => (p / r).toFixed(2);
  const n = o.rows.toLocaleString('en-US');
  lines.push(`${os.cpus().length} cores, ${n} records, median of ${o.runs} alternating runs; loopback HTTP.`, '');
  row('figure', 'project', 'reference', 'ratio', 'target');
  row('---', '---', '---', '---', '---');
  const sb = res.sideBySide;
  row('import (upload → answer)', s(sb.import), `${s(sb.importRef)} sqlite3 .import`, ratio(sb.import, sb.importRef), '≤ 1.0');
  row('undo of that import (event → answer)', s(sb.undo), `${s(sb.import)} the import`, ratio(sb.undo, sb.import), '≤ 1.0');
  if (res.history) row('history view, first page of 1,000,000 operations', ms(res.history.ms), '', '', '≤ 1000 ms');
  row('export (click → last byte)', s(sb.export), `${s(sb.exportRef)} sqlite3 -csv \\| iconv`, ratio(sb.export, sb.exportRef), '≤ 0.5');
  row('query 查询 (event → last byte), first after the import', s(sb.query), `${s(sb.queryRef)} sqlite3 -json`, ratio(sb.query, sb.queryRef), '≤ 0.5');
  row('query 查询, a second user, register unchanged', s(sb.queryShared), `${s(sb.queryRef)} sqlite3 -json`, ratio(sb.queryShared, sb.queryRef), '≤ 0.5');
  row('query 查询, first after a cell edit made through the server', s(sb.queryAfterEdit), `${s(sb.queryRef)} sqlite3 -json`, ratio(sb.queryAfterEdit, sb.queryRef), '≤ 0.5');
  row('query answer size', `${(sb.answerBytes / 1e6).toFixed(1)} MB, ${sb.rows} rows`, '', '', '');
  // The query as a user sees it: click → first rows shown and → all rows shown, in Chromium.
  const figure = (name) => Number((res.browser || []).find((f) => f.name === name)?.value);
  for (const [prefix, label, ref, target] of [['grid_', n, sb.queryRef, '≤ 1.0 (all)'], ['grid_big_', '1,000,000', res.million?.queryRef, 'first ≤ 500 ms']]) {
    const first = figure(`${prefix}query_first_shown_ms`), all = figure(`${prefix}query_shown_ms`);
    if (!Number.isFinite(all)) continue;
    row(`browser: query 查询 at ${label} records, click → first rows shown / all rows shown`, `${ms(first)} / ${ms(all)}`,
      ref ? `${s(ref)} sqlite3 -json` : '', ref ? ratio(all / 1000, ref) : '', target);
  }
  const browserTargets = { grid_query_100mbit_gzip_ms: '≤ 350 ms', grid_query_20mbit_gzip_ms: '≤ 1500 ms' };
  for (const f of res.browser || []) row(`browser: ${f.name}`, `${f.value} ${f.unit}`, '', '', browserTargets[f.name] ?? '');
  // The load's clients ask for no coding (one Node process decoding thirty sessions' gzip answers
  // would time itself, not the server), so the register's answers go out whole.
  for (const [l, how] of [[res.load, '']]) {
    if (!l) continue;
    for (const [k, v] of Object.entries(l.summary)) {
      const target = k === 'open' ? '' : registerKinds.has(k) ? 'p99 ≤ 300 ms' : 'p99 ≤ 100 ms';
      // The server's own part (Server-Timing: the answer made, before its way to the tool).
      const own = Number.isFinite(v.serverP99) ? `; server's part p99 ${ms(v.serverP99)}` : '';
      row(`30 sessions${how}: ${k} p50 / p95 / p99`, `${ms(v.p50)} / ${ms(v.p95)} / ${ms(v.p99)}`, `${v.count} events, ${v.mbPerAnswer.toFixed(2)} MB each${own}`, '', target);
    }
    row(`30 sessions${how}: errors / cut answers`, `${l.errors} / ${l.cut}`, '', '', '0 / 0');
    if (l.static) row(`30 clients${how}: static assets`, `${l.static.perSecond.toFixed(0)} /s, p99 ${ms(l.static.p99)}`, `${l.static.errors} errors`, '', '');
  }
  // What the attack figures must stay within (the server holds against each attack).
  const attackTargets = {
    drip_1100_page_and_query: '≤ 2 × normal_page_and_query',
    crosssite_35_tags_sessions: '0',
    commas_250mb_peak_mb: '≤ 2 × commas_250mb_idle + 250 MB',
    uploads_6x200mb_temp_max_mb: '≤ 4 × 256 MB',
    exports_30x4_rss_mb: '≤ exports_30x4_idle_rss_mb + 100 MB',
  };
  for (const f of res.attack || []) row(`attack: ${f.name}`, `${f.value} ${f.unit}`, '', '', attackTargets[f.name] ?? '');
  if (res.memory) {
    const m = res.memory;
    row('memory: idle server', mb(m.idle), '', '', '');
    row('memory: one idle session', `${m.idleSession.toFixed(2)} MB`, '', '', '≤ 1 MB');
    row('memory: 30 sessions, each 100k query + entry page', `${mb(m.held30)} (peak ${mb(m.peak30)})`, m.failed ? `${m.failed} sessions failed` : '', '', '≤ 1 GB');
    row(`memory: ${o.afterEndSeconds} s after they end`, `${mb(m.afterEnd)} (idle + ${mb(m.afterEnd - m.idle)})`, '', '', '≤ idle + 100 MB');
  }
  if (res.million) {
    const m = res.million;
    row('1M: import', s(m.import), s(m.importRef), ratio(m.import, m.importRef), '≤ 0.7');
    row('1M: export', s(m.export), s(m.exportRef), ratio(m.export, m.exportRef), '≤ 0.5');
    row('1M: query', `${s(m.query)}, ${m.rows} rows`, s(m.queryRef), ratio(m.query, m.queryRef), 'works');
    row('1M: one session holding the result', `${mb(m.held - m.idle)} (RSS ${mb(m.held)}, peak ${mb(m.peak)})`, '', '', '≤ 250 MB');
  }
  return lines.join('\n');
}

async function main() {
  const o = options(process.argv.slice(2));
  if (!fs.existsSync(o.bin)) throw new Error(`no server at ${o.bin}`);
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-bench-'));
  log(`working in ${base}`);
  const res = {};
  try {
    const folder = path.join(base, 'register');
    fs.mkdirSync(folder);
    const csvFile = path.join(base, 'register.csv');
    const size = writeRegisterCsv(csvFile, o.rows);
    log(`data: ${o.rows} records, ${(size / 1e6).toFixed(1)} MB of CSV`);
    const db = await makeDatabase(o.bin, folder, csvFile);
    const refDb = path.join(base, 'ref.db');
    fs.copyFileSync(db, refDb);

    log('import, export, query against sqlite3');
    res.sideBySide = await sideBySide(o, o.bin, folder, csvFile, refDb, o.runs);
    if (o.history) {
      log('history view on 1,000,000 operations');
      res.history = await historyView(o.bin, base, db);
    }

    if (o.browser && fs.existsSync(path.join(here, 'grid-browser.mjs'))) {
      log('browser figures (bench/grid-browser.mjs)');
      res.browser = helperFigures(process.execPath,
        [path.join(here, 'grid-browser.mjs'), '--rows', String(o.rows), '--big', o.million ? '1000000' : '0'],
        { EQUIPREG_BIN: o.bin });
    }
    if (o.load) {
      const server = await new Server(o.bin, folder).start();
      res.load = await runLoad({ url: server.url, seconds: o.loadSeconds, log });
      for (const m of res.load.messages) log(`load: ${m}`);
      await server.stop();
    }
    if (o.attack && fs.existsSync(path.join(here, 'attack.sh'))) {
      log('attack figures (bench/attack.sh)');
      res.attack = helperFigures('bash', [path.join(here, 'attack.sh')], { EQUIPREG_BIN: o.bin });
    }
    if (o.memory) {
      log('memory');
      res.memory = await memoryPhases(o, o.bin, folder);
    }
    if (o.million) res.million = await million(o, o.bin, base);
  } finally {
    if (!o.keep) fs.rmSync(base, { recursive: true, force: true });
  }
  console.log(table(o, res));
}

main().catch((e) => {
  console.error('bench: failed:', e.stack || e.message);
  process.exit(1);
});
