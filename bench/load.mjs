// Thirty sessions working side by side on one server, loopback only and bounded in time. Each
// session loops: page switch → filtered query → cell edit → entry page → add → dictionary page, with
// about a second between its events. Then the same number of clients fetch the page's static assets
// as fast as they can. Reports p50/p95/p99 per event kind, errors and cut answers.
//
//   node bench/load.mjs --url http://127.0.0.1:8077 [--sessions 30] [--seconds 60] [--pause 1000]
//                       [--static-seconds 5] [--encoding gzip]
import http from 'node:http';
import os from 'node:os';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { CutAnswer, Session, answerError, percentile, request } from './client.mjs';
import { types, states, orgs } from './data.mjs';

const kinds = ['open', 'pageSwitch', 'filteredQuery', 'cellEdit', 'entryPage', 'add', 'dictionaryPage'];
// The events whose answer carries the whole register.
export const registerKinds = new Set(['entryPage', 'add']);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The sessions whose indices are given, each as one person at work until the deadline (a time in
// ms since the epoch); resolves with the samples per kind, the bytes per kind and the problems.
export async function runSessions({ url, indices, sessions, deadline, pause = 1000, encoding = null }) {
  const samples = Object.fromEntries(kinds.map((k) => [k, []]));
  const server = Object.fromEntries(kinds.map((k) => [k, []])); // the server's own part of each
  const bytes = Object.fromEntries(kinds.map((k) => [k, 0]));
  const problems = { errors: 0, cut: 0, messages: [] };
  const note = (kind, e) => {
    if (e instanceof CutAnswer) problems.cut++;
    else problems.errors++;
    if (problems.messages.length < 10) problems.messages.push(`${kind}: ${e.message}`);
  };

  async function timed(kind, fn) {
    try {
      const r = await fn();
      samples[kind].push(r.ms);
      if (Number.isFinite(r.serverMs)) server[kind].push(r.serverMs);
      bytes[kind] += r.bytes || 0;
      if (r.main) {
        const error = answerError({ main: r.main() });
        if (error) throw new Error(`answer reports: ${error}`);
      }
      return r;
    } catch (e) {
      note(kind, e);
      return null;
    }
  }

  async function one(index) {
    await sleep((index * 2000) / sessions); // a staggered start, as people arrive
    // A bounded run: no answer is awaited longer than this.
    // Each session holds the rows it was sent and says so, as the page does.
    const s = new Session(url, { acceptEncoding: encoding, timeoutMs: 30000, holdsRows: true });
    try {
      const opened = await timed('open', async () => {
        const t = await s.open();
        return { ms: t.pageMs + t.initMs };
      });
      if (!opened) return;
      let n = 0;
      const wait = () => sleep(pause * (0.8 + Math.random() * 0.4));
      while (Date.now() < deadline) {
        n++;
        await timed('pageSwitch', () => s.click('Image1'));
        await wait();
        const type = (index + n) % types.length;
        const query = await timed('filteredQuery', () =>
          s.click('UniButton2', { UniComboBox4: { itemIndex: 1 + type }, UniEdit7: { text: 'A1' } }));
        await wait();
        // Each session edits records of its own (key modulo the sessions): two sessions editing
        // the same record from pages of different moments are refused as stale, which is right
        // and not what this load measures.
        const rows = (query && query.answer().rows?.UniDBGrid1?.rows || []).filter((r) => Number(r[0]) % sessions === index);
        if (rows.length) {
          const key = rows[(index * 7 + n) % rows.length][0];
          await timed('cellEdit', () =>
            s.event({ type: 'setCellValue', control: 'UniDBGrid1', key, col: 8, value: `负载测试 第${n}轮 会话${index}` }));
          await wait();
        }
        if (Date.now() >= deadline) break;
        await timed('entryPage', () => s.click('Image2'));
        await wait();
        await timed('add', () => s.click('UniButton1', {
          UniComboBox1: { itemIndex: type }, UniComboBox2: { itemIndex: n % states.length },
          UniComboBox3: { itemIndex: index % orgs.length }, UniEdit1: { text: `负载型${index}-${n}` },
          UniEdit2: { text: '2026年12月14日' }, UniEdit3: { text: '测试供应商有限公司' },
          uniEdit4: { text: '1234.00' }, UniEdit5: { text: '负载测试添加' }, uniEdit6: { text: '1' },
        }));
        await wait();
        await timed('dictionaryPage', () => s.click('Image3'));
        await wait();
      }
    } finally {
      await s.end();
    }
  }

  await Promise.all(indices.map((i) => one(i)));
  return { samples, server, bytes, problems };
}

// The sessions run in `workers` threads of this process, as many as the machine has cores: one
// thread receiving thirty sessions' answers took 41 ms of its time for each whole register the
// server sent in 5.5 ms, and the first visits of the entry page, thirty within two seconds, then
// timed the tool queueing its own reading, not the server.
export async function runLoad({ url, sessions = 30, seconds = 60, pause = 1000, staticSeconds = 5, encoding = null, workers = os.availableParallelism(), log = () => {} }) {
  const deadline = Date.now() + seconds * 1000;
  log(`load: ${sessions} sessions for ${seconds} s, ~${pause} ms between events, in ${workers} threads`);
  const started = Date.now();
  const parts = await Promise.all(Array.from({ length: workers }, (_, w) => {
    const indices = [];
    for (let i = w; i < sessions; i += workers) indices.push(i);
    return new Promise((resolve, reject) => {
      const worker = new Worker(new URL(import.meta.url), { workerData: { url, indices, sessions, deadline, pause, encoding } });
      worker.once('message', resolve);
      worker.once('error', reject);
      worker.once('exit', (code) => reject(new Error(`load thread ended (${code}) without its figures`)));
    });
  }));
  const elapsed = (Date.now() - started) / 1000;
  const samples = Object.fromEntries(kinds.map((k) => [k, parts.flatMap((p) => p.samples[k])]));
  const server = Object.fromEntries(kinds.map((k) => [k, parts.flatMap((p) => p.server[k]).sort((a, b) => a - b)]));
  const bytes = Object.fromEntries(kinds.map((k) => [k, parts.reduce((n, p) => n + p.bytes[k], 0)]));
  const problems = {
    errors: parts.reduce((n, p) => n + p.problems.errors, 0), cut: parts.reduce((n, p) => n + p.problems.cut, 0),
    messages: parts.flatMap((p) => p.problems.messages).slice(0, 10),
  };

  const stat = staticSeconds > 0 ? await staticRate({ url, clients: sessions, seconds: staticSeconds, encoding }) : null;

  const summary = {};
  for (const k of kinds) {
    const sorted = samples[k].sort((a, b) => a - b);
    summary[k] = {
      count: sorted.length, p50: percentile(sorted, 50), p95: percentile(sorted, 95),
      p99: percentile(sorted, 99), max: sorted[sorted.length - 1], mbPerAnswer: sorted.length ? bytes[k] / sorted.length / 1e6 : 0,
      serverP99: percentile(server[k], 99),
    };
  }
  return { summary, errors: problems.errors, cut: problems.cut, messages: problems.messages, elapsed, static: stat };
}

// The page's assets fetched by `clients` keep-alive clients in a loop.
export async function staticRate({ url, clients = 30, seconds = 5, encoding = null }) {
  const paths = ['/res/app.css', '/res/js/00-core.js', '/res/js/10-controls.js', '/res/js/20-grid.js', '/res/icons/6.jpg'];
  const deadline = Date.now() + seconds * 1000;
  let count = 0, bytes = 0, errors = 0;
  const latencies = [];
  const headers = encoding ? { 'Accept-Encoding': encoding } : {};
  async function client(i) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    let n = i;
    while (Date.now() < deadline) {
      try {
        const r = await request(agent, url + paths[n++ % paths.length], { headers });
        if (r.status !== 200) throw new Error(`HTTP ${r.status}`);
        count++;
        bytes += r.bytes;
        latencies.push(r.ms);
      } catch {
        errors++;
      }
    }
    agent.destroy();
  }
  const started = Date.now();
  await Promise.all(Array.from({ length: clients }, (_, i) => client(i)));
  const elapsed = (Date.now() - started) / 1000;
  latencies.sort((a, b) => a - b);
  return { perSecond: count / elapsed, mbPerSecond: bytes / elapsed / 1e6, errors, p99: percentile(latencies, 99) };
}

function args(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([\w-]+)$/.exec(argv[i]);
    if (m) out[m[1]] = argv[++i];
  }
  return out;
}

if (isMainThread && import.meta.url === `file://${process.argv[1]}`) {
  const a = args(process.argv.slice(2));
  if (!a.url) {
    console.error('usage: node bench/load.mjs --url http://127.0.0.1:<port> [--sessions 30] [--seconds 60]');
    process.exit(2);
  }
  const result = await runLoad({
    url: a.url, sessions: Number(a.sessions ?? 30), seconds: Number(a.seconds ?? 60), pause: Number(a.pause ?? 1000),
    staticSeconds: Number(a['static-seconds'] ?? 5), encoding: a.encoding ?? null, log: console.error,
  });
  const f = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
  console.log('kind\tcount\tp50 ms\tp95 ms\tp99 ms\tmax ms\tMB/answer\tserver p99 ms');
  for (const [k, s] of Object.entries(result.summary))
    console.log(`${k}\t${s.count}\t${f(s.p50)}\t${f(s.p95)}\t${f(s.p99)}\t${f(s.max)}\t${s.mbPerAnswer.toFixed(2)}\t${f(s.serverP99)}`);
  console.log(`errors\t${result.errors}\ncut answers\t${result.cut}`);
  if (result.static) console.log(`static assets\t${result.static.perSecond.toFixed(0)}/s\t${result.static.mbPerSecond.toFixed(1)} MB/s\tp99 ${f(result.static.p99)} ms\terrors ${result.static.errors}`);
  for (const m of result.messages) console.log(`  ${m}`);
  process.exit(result.errors || result.cut ? 1 : 0);
}

if (!isMainThread && workerData?.indices) parentPort.postMessage(await runSessions(workerData));
