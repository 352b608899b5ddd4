// Reads the server's answers (see web/PROTOCOL.md): the page's one parser of what arrives, kept
// apart from the page so that Node's test runner reads answers cut at every byte without a browser
// (tests/js/answer.test.mjs). It holds no state between answers. Loaded as a plain script it is
// `EqAnswer` to the page's other scripts; required (or imported) from Node it is its exports.
(function (root, define) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = define();
  else root.EqAnswer = define();
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';
  // An answer is one JSON object with "main" (parsed as JSON) and "rows": {"<grid>": <rows>, …},
  // in either order. A grid's rows stay the UTF-8 bytes they arrived in: the reader only notes where
  // each row's array starts and ends, and the grid decodes a row when it draws it. Parsing 100,000
  // rows into strings would cost the page more than the answer took to arrive, and hold every cell
  // as an object. The bytes are read as they arrive, so locating the rows overlaps the transfer.
  const utf8 = new TextDecoder();
  const QUOTE = 0x22, BACKSLASH = 0x5c, COMMA = 0x2c, COLON = 0x3a;
  const LBRACKET = 0x5b, RBRACKET = 0x5d, LBRACE = 0x7b, RBRACE = 0x7d;
  const MORE = -1; // a scan ran past the bytes received so far
  function malformed() { throw new SyntaxError('malformed answer'); }
  // The JSON value held in bytes [from, to) of b.
  const parseBytes = (b, from, to) => JSON.parse(utf8.decode(b.subarray(from, to)));

  // The index just past the string that starts at i, or MORE.
  function skipString(b, i, n) {
    for (++i; i < n; ++i) {
      const c = b[i];
      if (c === QUOTE) return i + 1;
      if (c === BACKSLASH) ++i;
    }
    return MORE;
  }
  // The index just past the JSON value that starts at i, or MORE.
  function skipValue(b, i, n) {
    if (i >= n) return MORE;
    const first = b[i];
    if (first === QUOTE) return skipString(b, i, n);
    if (first === LBRACKET || first === LBRACE) {
      let depth = 0;
      for (; i < n; ++i) {
        const c = b[i];
        if (c === QUOTE) {
          i = skipString(b, i, n) - 1;
          if (i < 0) return MORE;
        } else if (c === LBRACKET || c === LBRACE) ++depth;
        else if ((c === RBRACKET || c === RBRACE) && --depth === 0) return i + 1;
      }
      return MORE;
    }
    for (; i < n; ++i) {
      const c = b[i];
      if (c === COMMA || c === RBRACKET || c === RBRACE) return i;
    }
    return MORE;
  }
  // The rows of a grid: row arrays hold only strings and nulls, so a row ends at the first "]"
  // outside a string. Notes [start, end) of each whole row from i; returns where it stopped: at the
  // "]" closing the list, or at the start of a row not yet received in full.
  // A reference {"from": f, "count": c} among them stands for rows f … f+c-1 of the answer whose
  // rows the grid holds (allowed only in rows that name that answer as their base).
  function locateRows(b, i, n, list, refs) {
    for (;;) {
      if (i >= n) return i;
      let c = b[i];
      if (c === RBRACKET) return i;
      const first = c === COMMA ? i + 1 : i;
      if (refs && b[first] === LBRACE) {
        const end = skipValue(b, first, n);
        if (end === MORE) return i;
        const ref = parseBytes(b, first, end);
        if (!Number.isInteger(ref.from) || !Number.isInteger(ref.count) || ref.from < 0 || ref.count < 1) malformed();
        list.addRef(ref.from, ref.count);
        i = end;
        continue;
      }
      if (b[first] !== LBRACKET) {
        if (first >= n) return i;
        malformed();
      }
      let j = first + 1;
      for (; j < n; ++j) {
        c = b[j];
        if (c === QUOTE) {
          for (++j; j < n; ++j) {
            c = b[j];
            if (c === QUOTE) break;
            if (c === BACKSLASH) ++j;
          }
        } else if (c === RBRACKET) break;
      }
      if (j >= n) return i;
      list.add(first, j + 1);
      i = j + 1;
    }
  }
  // Row positions, grown in place.
  class RowList {
    constructor() { this.starts = new Uint32Array(1024); this.ends = new Uint32Array(1024); this.length = 0; }
    add(start, end) {
      if (this.length === this.starts.length) {
        const grow = (a) => { const x = new Uint32Array(a.length * 2); x.set(a); return x; };
        this.starts = grow(this.starts);
        this.ends = grow(this.ends);
      }
      this.starts[this.length] = start;
      this.ends[this.length] = end;
      ++this.length;
    }
    // A reference: an entry whose end is REF, its start the first row referred to; its count
    // goes to `counts`, in order.
    addRef(from, count) {
      if (this.firstRef === undefined) this.firstRef = this.length;
      this.add(from, REF);
      (this.counts || (this.counts = [])).push(count);
    }
  }
  const REF = 0xffffffff;
  // Whether the bytes at i start with `ascii`: true, false, or MORE when too few have come.
  function startsWith(b, i, n, ascii) {
    for (let k = 0; k < ascii.length; ++k) {
      if (i + k >= n) return MORE;
      if (b[i + k] !== ascii.charCodeAt(k)) return false;
    }
    return true;
  }
  // A grid's rows as the grid takes them: the payload's other keys (keepView, token, base) with
  // the located rows {bytes, starts, ends}, and `counts` of the references among them, if any.
  function located(bytes, head, list) {
    const rows = Object.assign({}, head);
    rows.keepView = head.keepView === true;
    rows.bytes = bytes;
    rows.starts = list.starts.subarray(0, list.length);
    rows.ends = list.ends.subarray(0, list.length);
    if (list.counts) rows.counts = list.counts;
    return rows;
  }
  // Locates the rows of a complete payload held in `b` (rows that came parsed, see setRows); any
  // other payload comes back parsed.
  function locatePayload(b) {
    const open = new TextEncoder().encode('{"rows":{"g":'), reader = new AnswerReader(b.length + 64);
    reader.append(open);
    reader.append(b);
    reader.append(new TextEncoder().encode('}}'));
    return reader.end().rows.g;
  }

  // The rows of `p` (located, see `located`) with its references resolved against `held`
  // ({token, bytes, starts, ends}: the rows of the answer the grid holds, as they came): one new
  // buffer with the rows in order, each reference's rows copied from the held bytes in one piece.
  // Rows without references come back as they are. Throws when they refer to rows not held.
  function resolveRows(p, held) {
    if (p.base === undefined || p.base === null) {
      if (p.counts) malformed();
      return p;
    }
    if (!held || held.token !== p.base) throw new Error('rows refer to an answer the grid does not hold');
    const n = p.starts.length, counts = p.counts || [];
    // Each piece to copy: [bytes, from, to] in order; each row's place in its piece.
    const pieces = [];
    let rows = 0, size = 0;
    for (let k = 0, r = 0; k < n; ) {
      if (p.ends[k] === REF) {
        const from = p.starts[k], count = counts[r++];
        if (from + count > held.starts.length) malformed();
        pieces.push([held, from, from + count]);
        size += held.ends[from + count - 1] - held.starts[from];
        rows += count;
        ++k;
      } else {
        let j = k;
        while (j < n && p.ends[j] !== REF) ++j;
        pieces.push([p, k, j]);
        size += p.ends[j - 1] - p.starts[k];
        rows += j - k;
        k = j;
      }
    }
    // A comma between two pieces: the rows are one list, as in any answer.
    if (pieces.length) size += pieces.length - 1;
    // An eighth to spare: once these rows are no longer held, their buffer still takes the next
    // answer of the same rows when a few of them have grown.
    const bytes = takeBuffer(size, size >> 3).subarray(0, size), starts = new Uint32Array(rows), ends = new Uint32Array(rows);
    let at = 0, row = 0;
    for (const [from, first, last] of pieces) {
      if (at) bytes[at++] = COMMA;
      const begin = from.starts[first], end = from.ends[last - 1];
      bytes.set(from.bytes.subarray(begin, end), at);
      const shift = at - begin;
      for (let i = first; i < last; ++i, ++row) {
        starts[row] = from.starts[i] + shift;
        ends[row] = from.ends[i] + shift;
      }
      at += end - begin;
    }
    prepareBuffer(size);
    const out = Object.assign({}, p, { bytes, starts, ends });
    delete out.counts;
    delete out.base;
    return out;
  }

  // Fresh memory costs the page more than the bytes it holds: each page of it is faulted in on its
  // first write, which took 40 ms for the 13 MB of a 100,000-row answer, against 1 ms to write
  // them again. So the page keeps one buffer ready for the next large answer (or for rows made
  // whole from references): the buffer of rows that no grid holds any longer (see recycle), or
  // else one the size of the last large answer, whose pages are touched while the page is idle.
  const READY_MIN = 1 << 20, READY_MAX = 64 << 20, PAGE = 4096, TOUCH_STEP = 256 * 1024;
  let ready = null; // {bytes, touched}: the buffer kept ready, and how much of it has been written
  let wanted = 0, preparing = false; // the size to make ready while idle, if the one kept is smaller
  // A buffer of at least `size` bytes: the one kept ready if it is big enough, else a fresh one
  // with `spare` bytes more (unwritten pages cost nothing).
  function takeBuffer(size, spare = 0) {
    if (size < READY_MIN / 2) return new Uint8Array(size);
    if (ready && ready.bytes.length >= size) {
      const { bytes } = ready;
      ready = null;
      return bytes;
    }
    return new Uint8Array(size + spare);
  }
  // `buffer` (an ArrayBuffer of rows) is no longer held by anything that reads it: the page's
  // grids hold none of its rows and no answer is being read into it. It is kept for the next
  // answer instead of a fresh one unless the one kept is as big and all of it written already.
  function recycle(buffer) {
    const size = buffer.byteLength;
    if (size < READY_MIN || size > READY_MAX) return;
    if (ready && ready.touched === ready.bytes.length && ready.bytes.length >= size) return;
    ready = { bytes: new Uint8Array(buffer), touched: size };
  }
  // Makes a buffer of `size` bytes ready for the next answer while the page is idle, a slice at a
  // time, unless one at least as big is kept by then (Node and pages without idle time make none).
  function prepareBuffer(size) {
    if (typeof requestIdleCallback !== 'function' || size < READY_MIN || size > READY_MAX) return;
    wanted = Math.max(wanted, size);
    if (!preparing) {
      preparing = true;
      requestIdleCallback(prepare);
    }
  }
  function prepare(deadline) {
    if (wanted && !(ready && ready.bytes.length >= wanted)) ready = { bytes: new Uint8Array(wanted), touched: 0 };
    wanted = 0;
    const r = ready;
    while (r && r.touched < r.bytes.length && deadline.timeRemaining() > 1) {
      const end = Math.min(r.bytes.length, r.touched + TOUCH_STEP);
      for (let i = r.touched; i < end; i += PAGE) r.bytes[i] = 0;
      r.touched = end;
    }
    preparing = !!r && r.touched < r.bytes.length;
    if (preparing) requestIdleCallback(prepare);
  }
  // The spare buffer a byte stream reads into once the answer's own buffer is lent (see
  // readAnswer): kept from one answer to the next for the same reason.
  let spareBuffer = null;

  // Reads an answer as its bytes arrive: append(chunk), or a read into space() and filled(view),
  // then step() for each piece, and end() for the answer. Each step goes as far as the bytes
  // received allow and resumes at the token it could not finish.
  class AnswerReader {
    constructor(sizeHint) {
      this.b = takeBuffer(Math.max(64 * 1024, sizeHint));
      this.n = 0;
      this.i = 0;
      this.stage = 'open';
      this.answer = { rows: {} };
      this.grid = null; // the grid whose rows are being located
      this.list = null;
      this.keepView = false;
      this.head = null; // the keys of the payload read so far, before its rows
      this.pending = []; // grids whose rows were located: filled in with the final bytes at the end
      this.retryAt = 0; // see value()
      this.lent = false; // see arriving()
    }
    append(chunk) {
      this.room(chunk.length);
      this.b.set(chunk, this.n);
      this.n += chunk.length;
    }
    // Makes room for `more` bytes after those held.
    room(more) {
      if (this.n + more <= this.b.length) return;
      const bigger = takeBuffer(Math.max(this.b.length * 2, this.n + more));
      bigger.set(this.b.subarray(0, this.n));
      this.b = bigger;
    }
    // The free space after the bytes held, for a stream to read into (at least 64 KB).
    space() {
      this.room(64 * 1024);
      return new Uint8Array(this.b.buffer, this.n, this.b.length - this.n);
    }
    // `view` came back from a stream that read into space(): its buffer, which the stream took and
    // gave back, is this reader's buffer again, and the bytes it read are held.
    filled(view) {
      this.b = new Uint8Array(view.buffer);
      this.n += view.byteLength;
    }
    // The grids whose new rows (all of a result, not rows sent again to keep the view) have begun
    // to arrive, with the rows located so far: [{grid, bytes, starts, ends}]. The bytes are this
    // reader's own buffer, lent: from then on it is never handed to a stream to read into (which
    // would take it away while the page draws from it, see readAnswer); a bigger one replaces it
    // as the answer grows, and the rows lent keep the one they were located in.
    arriving() {
      const parts = [];
      // Of rows that refer to rows the grid holds, those before the first reference: the rest
      // needs the held rows, and comes whole.
      for (const [grid, p] of Object.entries(this.answer.rows))
        if (p.starts && !p.keepView) {
          const n = p.counts ? p.ends.indexOf(REF) : p.starts.length;
          if (n) parts.push({ grid, bytes: this.b, starts: p.starts.subarray(0, n), ends: p.ends.subarray(0, n) });
        }
      if (this.stage === 'rows' && !this.keepView) {
        const { starts, ends, length, firstRef } = this.list;
        const n = firstRef === undefined ? length : firstRef;
        if (n) parts.push({ grid: this.grid, bytes: this.b, starts: starts.subarray(0, n), ends: ends.subarray(0, n) });
      }
      if (parts.length) this.lent = true;
      return parts;
    }
    end() {
      this.retryAt = 0;
      this.step();
      if (this.stage !== 'done' || this.i !== this.n) malformed();
      // The rows keep the bytes. Copying them to their exact size costs more than the answer's
      // last chunk took to arrive, so only a guess far off is trimmed; the buffer trimmed takes
      // the next answer, unless rows located in it were lent to the page (see arriving).
      const trim = this.b.length - this.n > this.n / 2;
      const bytes = trim ? this.b.slice(0, this.n) : this.b.subarray(0, this.n);
      if (trim && !this.lent) recycle(this.b.buffer);
      for (const p of this.pending) p.bytes = bytes;
      return this.answer;
    }
    // Parses the complete JSON value at i into `set`; false when it has not all come yet. A value
    // still arriving is looked at again once what has come of it has doubled, so a long one (the
    // keys of 1,000,000 deleted rows) arriving in many small pieces is not read over and over.
    value(set) {
      if (this.n < this.retryAt) return false;
      const end = skipValue(this.b, this.i, this.n);
      if (end === MORE) {
        this.retryAt = this.n + (this.n - this.i);
        return false;
      }
      this.retryAt = 0;
      set(parseBytes(this.b, this.i, end));
      this.i = end;
      return true;
    }
    // Expects the byte `c` at i; false when it has not come yet.
    byte(c) {
      if (this.i >= this.n) return false;
      if (this.b[this.i] !== c) malformed();
      ++this.i;
      return true;
    }
    step() {
      const b = this.b, n = this.n;
      for (;;) {
        switch (this.stage) {
          case 'open':
            if (!this.byte(LBRACE)) return;
            this.stage = 'key';
            break;
          case 'key': { // a key of the answer, or its end
            if (this.i >= n) return;
            if (b[this.i] === RBRACE) { ++this.i; this.stage = 'done'; break; }
            const at = b[this.i] === COMMA ? this.i + 1 : this.i;
            const end = skipString(b, at, n);
            if (end === MORE || end >= n) return;
            const key = parseBytes(b, at, end);
            if (b[end] !== COLON) malformed();
            this.i = end + 1;
            if (key === 'rows') this.stage = 'grids';
            else { this.key = key; this.stage = 'value'; }
            break;
          }
          case 'value':
            if (!this.value((v) => { this.answer[this.key] = v; })) return;
            this.stage = 'key';
            break;
          case 'grids':
            if (!this.byte(LBRACE)) return;
            this.stage = 'grid';
            break;
          case 'grid': { // a grid's name, or the end of the rows
            if (this.i >= n) return;
            if (b[this.i] === RBRACE) { ++this.i; this.stage = 'key'; break; }
            const at = b[this.i] === COMMA ? this.i + 1 : this.i;
            const end = skipString(b, at, n);
            if (end === MORE || end >= n) return;
            this.grid = parseBytes(b, at, end);
            if (b[end] !== COLON) malformed();
            this.i = end + 1;
            this.stage = 'payload';
            break;
          }
          case 'payload': // a grid's payload: an object whose "rows", if any, come last
            if (!this.byte(LBRACE)) return;
            this.head = {};
            this.stage = 'head';
            break;
          case 'head': { // a key of the payload, or its end
            if (this.i >= n) return;
            if (b[this.i] === RBRACE) {
              ++this.i;
              this.answer.rows[this.grid] = this.head; // a payload without rows (a removal)
              this.stage = 'grid';
              break;
            }
            const at = b[this.i] === COMMA ? this.i + 1 : this.i;
            const end = skipString(b, at, n);
            if (end === MORE || end + 1 >= n) return;
            const key = parseBytes(b, at, end);
            if (b[end] !== COLON) malformed();
            if (key === 'rows' && b[end + 1] === LBRACKET) {
              this.i = end + 2;
              this.keepView = this.head.keepView === true;
              this.list = new RowList();
              this.stage = 'rows';
            } else {
              this.i = end + 1;
              this.key = key;
              this.stage = 'headValue';
            }
            break;
          }
          case 'headValue':
            if (!this.value((v) => { this.head[this.key] = v; })) return;
            this.stage = 'head';
            break;
          case 'rows': {
            this.i = locateRows(b, this.i, n, this.list, this.head.base !== undefined);
            const closed = startsWith(b, this.i, n, ']}');
            if (closed !== true) {
              if (closed === false && this.i < n && b[this.i] === RBRACKET) malformed();
              return;
            }
            this.i += 2;
            const rows = located(null, this.head, this.list);
            this.pending.push(rows);
            this.answer.rows[this.grid] = rows;
            this.list = null;
            this.stage = 'grid';
            break;
          }
          case 'done':
            return;
        }
      }
    }
  }

  // When rows still arriving are handed to the page to draw: the first time once the answer has
  // been arriving this long (an answer that is in by then is drawn whole, once), then after a
  // wait that doubles from the shortest to the longest, so a million rows arriving in thousands
  // of pieces are drawn about ten times. Each drawing of a growing grid costs the page a frame
  // that the reading waits for: drawn every 100 ms, a million rows arrived a second later.
  const FIRST_ROWS_MS = 50, MORE_ROWS_MS = [100, 1000];
  const SPARE_BYTES = 4 * 1024 * 1024;

  // The answer in a response body (a ReadableStream of bytes), read as it arrives; null when it is
  // not an answer. A body the reader cannot follow is parsed whole, as plain JSON. `sizeHint` is
  // the size the answer is expected to have: its bytes are held in one piece, and a good guess
  // spares copying them as they grow. `onRows(parts)` (optional) hears of a new result's rows
  // while the rest is still arriving (AnswerReader.arriving); the answer read is the one to apply,
  // and if none comes (the body failed or was not an answer) the rows heard of were not a result.
  async function readAnswer(body, sizeHint, onRows) {
    const reader = new AnswerReader(sizeHint);
    let failed = false;
    // A byte stream reads straight into the reader's buffer, until the buffer is lent to the page:
    // then into a spare buffer of its own, copied over, since a read takes its buffer away until
    // it is done and the page draws lent rows whenever the user scrolls. Any other stream hands
    // over its own chunks, which are copied.
    let stream, own = false, spare = null;
    try {
      stream = body.getReader({ mode: 'byob' });
      own = true;
    } catch (e) {
      stream = body.getReader();
    }
    let rowsDue = performance.now() + FIRST_ROWS_MS, rowsWait = MORE_ROWS_MS[0];
    for (;;) {
      const direct = own && !reader.lent;
      if (own && !direct && !spare) {
        spare = spareBuffer || new Uint8Array(SPARE_BYTES);
        spareBuffer = null;
      }
      const { done, value } = await (direct ? stream.read(reader.space()) : own ? stream.read(spare) : stream.read());
      if (direct && value) reader.filled(value);
      else if (value) reader.append(value);
      if (own && !direct && value) spare = new Uint8Array(value.buffer);
      if (done) break;
      if (failed) continue;
      try {
        reader.step();
      } catch (e) {
        if (!(e instanceof SyntaxError)) throw e;
        failed = true;
        continue;
      }
      if (onRows && performance.now() >= rowsDue) {
        const parts = reader.arriving();
        if (parts.length) {
          onRows(parts);
          rowsDue = performance.now() + rowsWait;
          rowsWait = Math.min(2 * rowsWait, MORE_ROWS_MS[1]);
          // The browser draws them before the next piece is read: pieces already received would
          // otherwise be read one after another with no frame between.
          await new Promise((resolve) => setTimeout(resolve, 0));
        }
      }
    }
    performance.mark('eq-answer-received');
    if (spare && spare.byteLength) spareBuffer = spare;
    prepareBuffer(reader.b.length);
    if (!failed) {
      try { return reader.end(); } catch (e) { if (!(e instanceof SyntaxError)) throw e; }
    }
    try {
      const answer = JSON.parse(utf8.decode(reader.b.subarray(0, reader.n)));
      return answer && typeof answer === 'object' ? answer : null;
    } catch (e) {
      return null;
    }
  }

  return { readAnswer, locatePayload, resolveRows, parseBytes, recycle, AnswerReader };
});
