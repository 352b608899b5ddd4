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
        // The body stays the pieces it came in until something asks for it whole: thirty sessions
        // copying each 16 MB register answer into one buffer more took this tool a third of its
        // time per answer (17 of 49 ms), in the burst of their first visits of the entry page.
        let whole = null;
        resolve({
          status: res.statusCode, headers: res.headers, chunks, bytes, ms,
          get body() { return (whole ??= Buffer.concat(chunks, bytes)); },
        });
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

function coded(res) {
  const enc = res.headers['content-encoding'];
  return !!enc && enc !== 'identity';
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
    if (this.holdsRows) for (const { grid, token } of rowTokens([decode(init)])) this.held[grid] = { token };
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
      // An answer not coded is read in the pieces it came in (see requestOnce).
      const pieces = coded(res) ? [decode(res)] : res.chunks;
      // Only the tokens are taken: thirty sessions locating every register's rows in this one
      // process timed the tool, not the server (page switch p99 526 ms against 58). The server
      // does the same work for a session that names its rows whether or not it resolves them.
      for (const { grid, token } of rowTokens(pieces)) this.held[grid] = { token };
      let parsed;
      const answer = () => (parsed ??= JSON.parse(decode(res).toString()));
      return { ms: res.ms, serverMs: serverTiming(res), bytes: res.bytes, encoding: res.headers['content-encoding'] || '', answer, main: () => mainPart(pieces) };
    }
    const res = await this.post({ seq: ++this.seq, values, event });
    let parsed;
    const answer = () => (parsed ??= JSON.parse(decode(res).toString()));
    const main = () => (parsed ? parsed.main : mainPart(coded(res) ? [decode(res)] : res.chunks));
    return { ms: res.ms, serverMs: serverTiming(res), bytes: res.bytes, encoding: res.headers['content-encoding'] || '', answer, main };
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

// Bytes read across the pieces an answer came in, as if they were one buffer, without joining
// them: a register answer is hundreds of pieces, of which these helpers look at a few bytes.
class Pieces {
  constructor(pieces) {
    this.pieces = pieces.filter((p) => p.length);
    this.starts = [];
    let at = 0;
    for (const p of this.pieces) { this.starts.push(at); at += p.length; }
    this.length = at;
    this.last = 0; // the piece the last byte asked for was in: reads go mostly forward or back a little
  }

  piece(at) {
    let i = this.last;
    if (at < this.starts[i] || at >= this.starts[i] + this.pieces[i].length) {
      let lo = 0, hi = this.pieces.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (this.starts[mid] <= at) lo = mid; else hi = mid - 1;
      }
      i = this.last = lo;
    }
    return i;
  }

  byte(at) {
    if (at < 0 || at >= this.length) return undefined;
    const i = this.piece(at);
    return this.pieces[i][at - this.starts[i]];
  }

  // The bytes from..to (to excluded) as one buffer.
  slice(from, to) {
    from = Math.max(0, from);
    to = Math.min(this.length, to);
    if (from >= to) return Buffer.alloc(0);
    const i = this.piece(from);
    const p = this.pieces[i];
    if (to - this.starts[i] <= p.length) return p.subarray(from - this.starts[i], to - this.starts[i]);
    const parts = [];
    for (let at = from; at < to;) {
      const k = this.piece(at);
      const end = Math.min(to, this.starts[k] + this.pieces[k].length);
      parts.push(this.pieces[k].subarray(at - this.starts[k], end - this.starts[k]));
      at = end;
    }
    return Buffer.concat(parts, to - from);
  }

  // Every place `key` starts, in order, including those that span two pieces.
  *indexesOf(key) {
    let last = -1; // a key spanning three pieces shows in two seams
    const found = function* (at) { if (at > last) yield (last = at); };
    for (let i = 0; i < this.pieces.length; i++) {
      const p = this.pieces[i];
      // A key that begins in the end of the piece before and runs into this one.
      if (i > 0 && key.length > 1) {
        const seam = this.slice(this.starts[i] - key.length + 1, this.starts[i] + key.length - 1);
        for (let at = seam.indexOf(key); at >= 0; at = seam.indexOf(key, at + 1))
          if (at < key.length - 1) yield* found(this.starts[i] - key.length + 1 + at);
      }
      for (let at = p.indexOf(key); at >= 0; at = p.indexOf(key, at + 1)) yield* found(this.starts[i] + at);
    }
  }

  lastIndexOf(key) {
    let found = -1;
    for (const at of this.indexesOf(key)) found = at;
    return found;
  }
}

// The "main" part of an answer {"rows":{…},"main":{…}} without parsing the rows; other shapes are
// parsed whole. `pieces`: the answer's bytes, in the pieces they came in.
const mainKey = Buffer.from('},"main":');
export function mainPart(pieces) {
  const body = new Pieces(pieces);
  // The main part is the answer's end: looked for in its last 64 KB first.
  const tailFrom = Math.max(0, body.length - 65536);
  const tail = new Pieces([body.slice(tailFrom, body.length)]);
  let at = tail.lastIndexOf(mainKey);
  at = at >= 0 ? tailFrom + at : body.lastIndexOf(mainKey);
  if (at < 0 || body.byte(body.length - 1) !== 0x7d) return JSON.parse(body.slice(0, body.length).toString()).main;
  return JSON.parse(body.slice(at + mainKey.length, body.length - 1).toString());
}

// The token of each grid's rows in an answer, found without reading the rows: a payload starts
// `{"token":` or `{"keepView":true,"token":` after its grid's name, and no cell holds those bytes
// (a quote inside a cell is escaped). `pieces`: the answer's bytes, in the pieces they came in.
export function rowTokens(pieces) {
  const body = new Pieces(pieces);
  const found = [];
  const key = Buffer.from('"token":');
  const keepView = Buffer.from('{"keepView":true,');
  for (const at of body.indexesOf(key)) {
    let open = at - 1;
    if (body.byte(open) !== 0x7b) {
      open = at - keepView.length;
      if (open < 0 || !body.slice(open, at).equals(keepView)) continue;
    }
    if (body.byte(open - 1) !== 0x3a || body.byte(open - 2) !== 0x22) continue;
    const nameEnd = open - 2;
    let nameStart = nameEnd - 1;
    while (nameStart >= 0 && body.byte(nameStart) !== 0x22) nameStart--;
    const grid = body.slice(nameStart + 1, nameEnd).toString();
    let end = at + key.length, token = 0;
    for (let b = body.byte(end); b >= 0x30 && b <= 0x39; b = body.byte(++end)) token = token * 10 + b - 0x30;
    if (end > at + key.length) found.push({ grid, token });
  }
  return found;
}

// The server's own time for an answer (its Server-Timing header), or NaN.
function serverTiming(res) {
  const m = /dur=([\d.]+)/.exec(res.headers['server-timing'] || '');
  return m ? Number(m[1]) : NaN;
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
