// A page's side of the protocol for the benchmarks: admission (GET /), numbered events, uploads and
// downloads, over real HTTP with keep-alive, one request at a time as the page sends them.
import http from 'node:http';
import zlib from 'node:zlib';

export class CutAnswer extends Error {}

// Sends one request and resolves with {status, headers, body (Buffer), bytes, ms} once the last byte
// is in. An answer that ends before its announced length, or whose connection breaks mid-body,
// rejects with CutAnswer.
export async function request(agent, url, options = {}) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await requestOnce(agent, url, options);
    } catch (e) {
      // A kept-alive connection the server closed meanwhile: sent again on a new one, as browsers
      // do. The request never reached the server, so nothing runs twice.
      if (!e.staleConnection || attempt > 0) throw e;
    }
  }
}

function requestOnce(agent, url, { method = 'GET', headers = {}, body = null, timeoutMs = 120000 } = {}) {
  return new Promise((resolveOuter, rejectOuter) => {
    // Settles once: a time-out wins over the broken connection it causes.
    let settled = false;
    let resolve = (v) => { if (!settled) { settled = true; resolveOuter(v); } };
    let reject = (e) => { if (!settled) { settled = true; rejectOuter(e); } };
    const started = process.hrtime.bigint();
    const req = http.request(url, { method, headers, agent }, (res) => {
      const chunks = [];
      let bytes = 0;
      let done = false;
      res.on('data', (c) => { chunks.push(c); bytes += c.length; });
      res.on('aborted', () => { done = true; reject(new CutAnswer(`${url}: answer cut after ${bytes} bytes`)); });
      res.on('error', (e) => { if (!done) { done = true; reject(new CutAnswer(`${url}: ${e.message} after ${bytes} bytes`)); } });
      res.on('end', () => {
        if (done) return;
        done = true;
        const ms = Number(process.hrtime.bigint() - started) / 1e6;
        const expected = res.headers['content-length'];
        if (expected !== undefined && Number(expected) !== bytes)
          return reject(new CutAnswer(`${url}: ${bytes} of ${expected} bytes`));
        resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks, bytes), bytes, ms });
      });
    });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      reject(new Error(`${url}: no complete answer in ${timeoutMs} ms`));
      req.destroy();
    }, timeoutMs);
    const settle = (fn) => (v) => { clearTimeout(timer); fn(v); };
    resolve = settle(resolve);
    reject = settle(reject);
    req.on('error', (e) => {
      // A large body written to a connection the server has just closed fails with EPIPE instead.
      if (req.reusedSocket && !req.headersReceived &&
          (e.code === 'ECONNRESET' || e.code === 'EPIPE' || e.message === 'socket hang up'))
        e.staleConnection = true;
      reject(e);
    });
    req.on('response', () => { req.headersReceived = true; });
    if (body) req.end(body); else req.end();
  });
}

function decode(res) {
  const enc = res.headers['content-encoding'];
  if (!enc || enc === 'identity') return res.body;
  if (enc === 'gzip') return zlib.gunzipSync(res.body);
  if (enc === 'br') return zlib.brotliDecompressSync(res.body);
  if (enc === 'deflate') return zlib.inflateSync(res.body);
  throw new Error(`content encoding ${enc} not readable here`);
}

export class Session {
  // base: "http://127.0.0.1:<port>"; acceptEncoding: what this client claims to read.
  // holdsRows: the session names the rows answer each grid holds in each request, as the page does
  // (see event).
  constructor(base, { acceptEncoding = null, timeoutMs = 120000, holdsRows = false } = {}) {
    this.timeoutMs = timeoutMs;
    this.holdsRows = holdsRows;
    this.held = {};
    this.base = base;
    this.agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    this.seq = 0;
    this.id = null;
    this.acceptEncoding = acceptEncoding;
  }

  headers(extra = {}) {
    return this.acceptEncoding ? { 'Accept-Encoding': this.acceptEncoding, ...extra } : extra;
  }

  // GET / and the page's first event; resolves with the timings of both.
  async open() {
    // A navigation names HTML among what it accepts; without it GET / is no page load.
    const page = await request(this.agent, this.base + '/', {
      headers: this.headers({ Accept: 'text/html,application/xhtml+xml,*/*;q=0.8' }), timeoutMs: this.timeoutMs,
    });
    const html = decode(page).toString();
    const m = /"session":"([0-9a-f]{32})"/.exec(html);
    if (!m) throw new Error(`no session in the page (HTTP ${page.status}): ${html.slice(0, 200)}`);
    this.id = m[1];
    const init = await this.post({ event: { type: 'init' } });
    if (this.holdsRows) for (const { grid, token } of rowTokens(decode(init))) this.held[grid] = { token };
    return { pageMs: page.ms, initMs: init.ms };
  }

  async post(message) {
    const body = JSON.stringify(message);
    const res = await request(this.agent, `${this.base}/s/${this.id}/event`, {
      method: 'POST', body, headers: this.headers({ 'Content-Type': 'application/json' }), timeoutMs: this.timeoutMs,
    });
    if (res.status !== 200) throw new Error(`event answered HTTP ${res.status}`);
    return res;
  }

  // One user action; resolves with {ms, bytes, answer(), main()} where answer() parses the JSON
  // lazily, so the timing holds the transfer only, and main() parses only the answer's "main" part
  // (what the page parses; a browser only locates the rows), for the load tool, whose thirty
  // sessions would otherwise spend more of this machine parsing rows than the server spends
  // writing them.
  // Like the page, the session names the rows answer each grid holds (`holds`, see
  // web/PROTOCOL-grid.md); rows sent as references to those are left unresolved (answer() shows
  // them as they came). Only a session made with `holdsRows` does so; any other names none and
  // gets every grid's rows whole, as before (the benchmarks that measure what the register's rows
  // cost).
  async event(event, values = {}) {
    if (this.holdsRows) {
      const res = await this.post({ seq: ++this.seq, values, event, holds: this.heldTokens() });
      const body = decode(res);
      // Only the tokens are taken: thirty sessions locating every register's rows in this one
      // process timed the tool, not the server (page switch p99 526 ms against 58). The server
      // does the same work for a session that names its rows whether or not it resolves them.
      for (const { grid, token } of rowTokens(body)) this.held[grid] = { token };
      let parsed;
      const answer = () => (parsed ??= JSON.parse(body.toString()));
      return { ms: res.ms, bytes: res.bytes, encoding: res.headers['content-encoding'] || '', answer, main: () => mainPart(body) };
    }
    const res = await this.post({ seq: ++this.seq, values, event });
    let parsed;
    const answer = () => (parsed ??= JSON.parse(decode(res).toString()));
    const main = () => (parsed ? parsed.main : mainPart(decode(res)));
    return { ms: res.ms, bytes: res.bytes, encoding: res.headers['content-encoding'] || '', answer, main };
  }

  heldTokens() {
    const holds = {};
    for (const [grid, rows] of Object.entries(this.held)) holds[grid] = rows.token;
    return holds;
  }

  click(control, values = {}) {
    return this.event({ type: 'click', control }, values);
  }

  async upload(control, fileName, bytes) {
    const boundary = '----equipreg' + Math.random().toString(16).slice(2);
    const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\n` +
      'Content-Type: application/octet-stream\r\n\r\n');
    const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
    const res = await request(this.agent, `${this.base}/s/${this.id}/upload/${control}`, {
      method: 'POST', body: Buffer.concat([head, bytes, tail]),
      headers: this.headers({ 'Content-Type': `multipart/form-data; boundary=${boundary}` }),
    });
    let parsed;
    return { ms: res.ms, bytes: res.bytes, answer: () => (parsed ??= JSON.parse(decode(res).toString())) };
  }

  async download(path) {
    const res = await request(this.agent, this.base + path, { headers: this.headers() });
    if (res.status !== 200) throw new Error(`download answered HTTP ${res.status}`);
    return res;
  }

  async end() {
    if (this.id) await request(this.agent, `${this.base}/s/${this.id}/end`, { method: 'POST', body: '' }).catch(() => {});
    this.agent.destroy();
  }
}

// The "main" part of an answer {"rows":{…},"main":{…}} without parsing the rows; other shapes are
// parsed whole.
const mainKey = Buffer.from('},"main":');
function mainPart(body) {
  const at = body.lastIndexOf(mainKey);
  if (at < 0 || body[body.length - 1] !== 0x7d) return JSON.parse(body.toString()).main;
  return JSON.parse(body.subarray(at + mainKey.length, body.length - 1).toString());
}

// The token of each grid's rows in an answer, found without reading the rows: a payload starts
// `{"token":` or `{"keepView":true,"token":` after its grid's name, and no cell holds those bytes
// (a quote inside a cell is escaped).
function rowTokens(body) {
  const found = [];
  const key = Buffer.from('"token":');
  const keepView = Buffer.from('{"keepView":true,');
  for (let at = body.indexOf(key); at >= 0; at = body.indexOf(key, at + key.length)) {
    let open = at - 1;
    if (body[open] !== 0x7b) {
      open = at - keepView.length;
      if (open < 0 || !body.subarray(open, at).equals(keepView)) continue;
    }
    if (body[open - 1] !== 0x3a || body[open - 2] !== 0x22) continue;
    const nameEnd = open - 2;
    const grid = body.subarray(body.lastIndexOf(0x22, nameEnd - 1) + 1, nameEnd).toString();
    let end = at + key.length, token = 0;
    while (body[end] >= 0x30 && body[end] <= 0x39) token = token * 10 + body[end++] - 0x30;
    if (end > at + key.length) found.push({ grid, token });
  }
  return found;
}

// The error an answer reports, or null.
export function answerError(answer) {
  return answer.main && answer.main.error ? answer.main.error.text : null;
}

export function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  const i = Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1));
  return sorted[i];
}

export function median(values) {
  return percentile([...values].sort((a, b) => a - b), 50);
}
