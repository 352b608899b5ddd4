// The page's side of the protocol: builds the form from the server's description, sends each user
// action with the values the user changed, and applies the answer (changed properties, grid rows,
// dialogs, popup menus, downloads, scripts, errors). Requests of the page go one at a time, in order.
(function () {
  'use strict';
  const cfg = JSON.parse(document.getElementById('config').textContent);
  const EQ = (window.EQ = {
    cfg,
    builders: {},
    controls: {},
    dirty: new Set(),
    seq: 0,
    queue: [],
    busy: false,
    ended: false,
    screenMasked: new Set(), // controls a screen mask covers now
  });

  EQ.text = (el, value) => {
    el.textContent = value == null ? '' : String(value);
  };

  EQ.el = (tag, cls, parent) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.appendChild(e);
    return e;
  };

  // Position and common properties of every control.
  EQ.applyCommon = (ctl, props) => {
    const s = ctl.el.style;
    if ('left' in props) s.left = props.left + 'px';
    if ('top' in props) s.top = props.top + 'px';
    if ('width' in props && props.width) s.width = props.width + 'px';
    if ('height' in props && props.height) s.height = props.height + 'px';
    if (props.align === 'top') { s.left = '0px'; s.top = '0px'; s.width = '100%'; }
    if (props.align === 'client') { s.left = '0px'; s.right = '0px'; s.width = 'auto'; s.bottom = '0px'; s.height = 'auto'; }
    if ('visible' in props) s.display = props.visible ? '' : 'none';
    if ('hint' in props) ctl.el.title = props.hint || '';
    if ('background' in props && ctl.colorTarget !== null) (ctl.colorTarget || ctl.el).style.background = props.background;
  };

  EQ.build = (desc, parentEl) => {
    const builder = EQ.builders[desc.type] || EQ.builders.panel;
    const ctl = builder(desc);
    ctl.name = desc.name;
    ctl.type = desc.type;
    ctl.el.dataset.name = desc.name;
    ctl.el.classList.add('eq-control', 'eq-' + desc.type);
    EQ.controls[desc.name] = ctl;
    if (parentEl) (parentEl.eqContainer || parentEl).appendChild(ctl.el);
    EQ.update(ctl, desc);
    for (const child of desc.children || []) EQ.build(child, ctl.el);
    if (ctl.afterChildren) ctl.afterChildren(desc);
    return ctl;
  };

  EQ.update = (ctl, props) => {
    EQ.applyCommon(ctl, props);
    if (ctl.update) ctl.update(props);
  };

  EQ.markDirty = (name) => EQ.dirty.add(name);

  function collectValues() {
    const values = {};
    for (const name of EQ.dirty) {
      const ctl = EQ.controls[name];
      if (ctl && ctl.value) values[name] = ctl.value();
    }
    EQ.dirty.clear();
    return values;
  }

  // --- dialogs, messages and errors -----------------------------------------------------------
  function box(role, title, text, buttons, icon, onAnswer) {
    const overlay = EQ.el('div', 'eq-overlay', document.body);
    const b = EQ.el('div', 'eq-box', overlay);
    b.dataset.role = role;
    const titleEl = EQ.el('div', '', b);
    titleEl.dataset.role = 'title';
    EQ.text(titleEl, title);
    const body = EQ.el('div', 'eq-body', b);
    if (icon) EQ.text(EQ.el('div', 'eq-icon', body), icon === 'confirmation' ? '?' : icon === 'error' ? '×' : '!');
    const textEl = EQ.el('div', '', body);
    textEl.dataset.role = 'text';
    EQ.text(textEl, text);
    const row = EQ.el('div', 'eq-buttons', b);
    for (const name of buttons) {
      const btn = EQ.el('button', '', row);
      btn.dataset.button = name;
      EQ.text(btn, name);
      btn.addEventListener('click', () => {
        overlay.remove();
        if (onAnswer) onAnswer(name);
      });
    }
    const first = row.querySelector('button');
    if (first) setTimeout(() => first.focus(), 0);
    return overlay;
  }

  EQ.showDialog = (d) => {
    if (d.kind === 'dialog')
      box('dialog', d.title, d.text, d.buttons, d.icon || 'confirmation', (name) =>
        EQ.send({ type: 'dialog', id: d.id, result: name }));
    else box('message', d.title, d.text, ['OK'], null, null);
  };

  EQ.showError = (text) => box('error', cfg.title, text, ['OK'], 'error', null);

  // --- masks ------------------------------------------------------------------------------------
  EQ.showMask = (targetName, message, color, opacity) => {
    const target = EQ.controls[targetName];
    if (!target) return () => {};
    const r = target.el.getBoundingClientRect();
    const mask = EQ.el('div', 'eq-mask', document.body);
    mask.dataset.role = 'mask';
    mask.style.position = 'fixed';
    mask.style.left = r.left + 'px';
    mask.style.top = r.top + 'px';
    mask.style.width = r.width + 'px';
    mask.style.height = r.height + 'px';
    const shade = EQ.el('div', '', mask);
    Object.assign(shade.style, { position: 'absolute', inset: '0', background: color || '#000', opacity: String(opacity ?? 0.5) });
    const label = EQ.el('span', '', mask);
    label.style.position = 'relative';
    EQ.text(label, message);
    EQ.screenMasked.add(targetName);
    return () => {
      mask.remove();
      EQ.screenMasked.delete(targetName);
    };
  };

  // Grids show their load mask while a request is out whose answer may carry their rows. A quick
  // answer shows none (no flicker on every click); a dialog's answer (e.g. deleting the selected
  // rows) shows it at once.
  const WAIT_MASK_DELAY_MS = 150;
  function waitMasks(on) {
    for (const ctl of Object.values(EQ.controls)) if (ctl.wait) ctl.wait(on);
  }

  // --- popup menus ------------------------------------------------------------------------------
  EQ.hideMenus = () => {
    for (const ctl of Object.values(EQ.controls)) if (ctl.type === 'popupmenu') ctl.el.style.display = 'none';
  };
  document.addEventListener('mousedown', (e) => {
    if (!e.target.closest('.eq-popupmenu')) EQ.hideMenus();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') EQ.hideMenus();
  });

  function showPopup(p) {
    const menu = EQ.controls[p.menu];
    if (!menu) return;
    let x = p.x, y = p.y;
    const rel = p.relativeTo && EQ.controls[p.relativeTo];
    if (rel) {
      const r = rel.el.getBoundingClientRect();
      x += r.left;
      y += r.top;
    }
    EQ.hideMenus();
    menu.el.style.left = x + 'px';
    menu.el.style.top = y + 'px';
    menu.el.style.display = 'block';
  }

  // --- downloads ----------------------------------------------------------------------------------
  function download(d) {
    const a = EQ.el('a', '', document.body);
    a.href = d.url;
    a.download = d.name;
    a.style.display = 'none';
    a.click();
    setTimeout(() => a.remove(), 1000);
  }

  // --- answers ------------------------------------------------------------------------------------
  // Applies one answer; resolves when grids have drawn their new rows.
  EQ.apply = async (answer) => {
    const main = answer.main || {};
    const pending = [];
    for (const change of main.changes || []) {
      const ctl = EQ.controls[change.name];
      if (ctl) EQ.update(ctl, change.props);
    }
    for (const [name, rows] of Object.entries(answer.rows || {})) {
      const ctl = EQ.controls[name];
      if (ctl && ctl.setRows) pending.push(ctl.setRows(rows));
    }
    await Promise.all(pending);
    if (pending.length) performance.mark('eq-rows-set');
    if (main.popup) showPopup(main.popup);
    for (const d of main.dialogs || []) EQ.showDialog(d);
    for (const d of main.downloads || []) download(d);
    for (const script of main.scripts || []) {
      try { new Function(script)(); } catch (e) { console.error(e); }
    }
    if (main.error) EQ.showError(main.error.text);
  };

  function terminated(html) {
    EQ.ended = true;
    document.open();
    document.write(html);
    document.close();
  }

  let notice = null;
  function connectionNotice(text) {
    if (!text) { if (notice) notice.remove(); notice = null; return; }
    if (!notice) notice = EQ.el('div', 'eq-connection', document.body);
    notice.dataset.role = 'connection';
    EQ.text(notice, text);
  }

  // --- reading answers ------------------------------------------------------------------------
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
  EQ.parseBytes = (b, from, to) => JSON.parse(utf8.decode(b.subarray(from, to)));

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
  function locateRows(b, i, n, list) {
    for (;;) {
      if (i >= n) return i;
      let c = b[i];
      if (c === RBRACKET) return i;
      const first = c === COMMA ? i + 1 : i;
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
  }
  const ROWS_OPEN = '{"rows":[', KEEP_VIEW_OPEN = '{"keepView":true,"rows":[';
  // Whether the bytes at i start with `ascii`: true, false, or MORE when too few have come.
  function startsWith(b, i, n, ascii) {
    for (let k = 0; k < ascii.length; ++k) {
      if (i + k >= n) return MORE;
      if (b[i + k] !== ascii.charCodeAt(k)) return false;
    }
    return true;
  }
  // A grid's rows as the grid takes them: located rows {keepView, bytes, starts, ends}, or the
  // payload parsed (a removal).
  function located(bytes, keepView, list) {
    return { keepView, bytes, starts: list.starts.subarray(0, list.length), ends: list.ends.subarray(0, list.length) };
  }
  // Locates the rows of a complete payload held in `b` (rows that came parsed, see setRows).
  EQ.locateRows = (b) => {
    const keep = startsWith(b, 0, b.length, KEEP_VIEW_OPEN) === true;
    if (!keep && startsWith(b, 0, b.length, ROWS_OPEN) !== true) return JSON.parse(utf8.decode(b));
    const list = new RowList();
    const i = locateRows(b, keep ? KEEP_VIEW_OPEN.length : ROWS_OPEN.length, b.length, list);
    if (startsWith(b, i, b.length, ']}') !== true || i + 2 !== b.length) malformed();
    return located(b, keep, list);
  };

  // Reads an answer as its bytes arrive: append(chunk), or a read into space() and filled(view),
  // then step() for each piece, and end() for the answer. Each step goes as far as the bytes
  // received allow and resumes at the token it could not finish.
  class AnswerReader {
    constructor(sizeHint) {
      this.b = new Uint8Array(Math.max(64 * 1024, sizeHint));
      this.n = 0;
      this.i = 0;
      this.stage = 'open';
      this.answer = { rows: {} };
      this.grid = null; // the grid whose rows are being located
      this.list = null;
      this.keepView = false;
      this.pending = []; // grids whose rows were located: filled in with the final bytes at the end
      this.retryAt = 0; // see value()
    }
    append(chunk) {
      this.room(chunk.length);
      this.b.set(chunk, this.n);
      this.n += chunk.length;
    }
    // Makes room for `more` bytes after those held.
    room(more) {
      if (this.n + more <= this.b.length) return;
      const bigger = new Uint8Array(Math.max(this.b.length * 2, this.n + more));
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
    end() {
      this.retryAt = 0;
      this.step();
      if (this.stage !== 'done' || this.i !== this.n) malformed();
      // The rows keep the bytes. Copying them to their exact size costs more than the answer's
      // last chunk took to arrive, so only a guess far off is trimmed.
      const bytes = this.b.length - this.n > this.n / 2 ? this.b.slice(0, this.n) : this.b.subarray(0, this.n);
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
      set(EQ.parseBytes(this.b, this.i, end));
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
            const key = EQ.parseBytes(b, at, end);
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
            this.grid = EQ.parseBytes(b, at, end);
            if (b[end] !== COLON) malformed();
            this.i = end + 1;
            this.stage = 'payload';
            break;
          }
          case 'payload': { // a grid's rows, or another payload (a removal)
            const plain = startsWith(b, this.i, n, ROWS_OPEN), keep = startsWith(b, this.i, n, KEEP_VIEW_OPEN);
            if (plain === true || keep === true) {
              this.keepView = keep === true;
              this.i += this.keepView ? KEEP_VIEW_OPEN.length : ROWS_OPEN.length;
              this.list = new RowList();
              this.stage = 'rows';
            } else if (plain === MORE || keep === MORE) {
              return;
            } else {
              if (!this.value((v) => { this.answer.rows[this.grid] = v; })) return;
              this.stage = 'grid';
            }
            break;
          }
          case 'rows': {
            this.i = locateRows(b, this.i, n, this.list);
            const closed = startsWith(b, this.i, n, ']}');
            if (closed !== true) {
              if (closed === false && this.i < n && b[this.i] === RBRACKET) malformed();
              return;
            }
            this.i += 2;
            const rows = located(null, this.keepView, this.list);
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

  // The answer in a response body (a ReadableStream of bytes), read as it arrives; null when it is
  // not an answer. A body the reader cannot follow is parsed whole, as plain JSON. `sizeHint` is
  // the size the answer is expected to have: its bytes are held in one piece, and a good guess
  // spares copying them as they grow.
  EQ.readAnswer = async (body, sizeHint) => {
    const reader = new AnswerReader(sizeHint);
    let failed = false;
    // A byte stream reads straight into the reader's buffer; any other hands over its own chunks,
    // which are copied.
    let stream, own = false;
    try {
      stream = body.getReader({ mode: 'byob' });
      own = true;
    } catch (e) {
      stream = body.getReader();
    }
    for (;;) {
      const { done, value } = await (own ? stream.read(reader.space()) : stream.read());
      if (own && value) reader.filled(value);
      else if (!done) reader.append(value);
      if (done) break;
      if (failed) continue;
      try {
        reader.step();
      } catch (e) {
        if (!(e instanceof SyntaxError)) throw e;
        failed = true;
      }
    }
    performance.mark('eq-answer-received');
    if (!failed) {
      try { return reader.end(); } catch (e) { if (!(e instanceof SyntaxError)) throw e; }
    }
    try {
      const answer = JSON.parse(utf8.decode(reader.b.subarray(0, reader.n)));
      return answer && typeof answer === 'object' ? answer : null;
    } catch (e) {
      return null;
    }
  };

  // What a response's answer will come to: compressed rows come to about a seventh of their size.
  function answerSize(res) {
    const length = Number(res.headers.get('Content-Length')) || 0;
    return res.headers.get('Content-Encoding') ? 8 * length : length;
  }

  // Posts with the page's time-out; a lost answer is retried with the same number, which the server
  // recognises, so nothing runs twice. An upload is not retried: its failure is reported with the
  // upload button's own texts (failTexts.error, failTexts.timeout) where it has them.
  async function post(url, body, isJson, failTexts) {
    for (let attempt = 0; ; ++attempt) {
      const ctrl = new AbortController();
      const timer = setTimeout(() => ctrl.abort(), cfg.ajaxTimeout);
      try {
        const res = await fetch(url, {
          method: 'POST',
          body,
          headers: isJson ? { 'Content-Type': 'application/json' } : undefined,
          signal: ctrl.signal,
        });
        clearTimeout(timer);
        if (res.status === 410) { terminated(await res.text()); return null; }
        // A JSON answer is read by readAnswer; anything else is an error text to show.
        const isAnswer = (res.headers.get('Content-Type') || '').startsWith('application/json');
        const text = isAnswer ? null : await res.text();
        const answer = isAnswer ? await EQ.readAnswer(res.body, answerSize(res)) : null;
        connectionNotice(null);
        // A mark for the benchmark: where the time between the answer and the drawn rows goes.
        performance.mark('eq-answer-parsed');
        return answer || { main: { error: { text: (failTexts && failTexts.error) || text || ('HTTP ' + res.status) } } };
      } catch (e) {
        clearTimeout(timer);
        if (!isJson || attempt >= 3) {
          connectionNotice(cfg.connectionError);
          const own = failTexts && (e.name === 'AbortError' ? failTexts.timeout : failTexts.error);
          return { main: { error: { text: own || cfg.connectionError } } };
        }
        connectionNotice(cfg.connectionError + ' ' + cfg.retrying);
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
  }

  async function pump() {
    if (EQ.busy) return;
    EQ.busy = true;
    try {
      while (EQ.queue.length && !EQ.ended) {
        const job = EQ.queue.shift();
        let answer;
        if (job.upload) {
          answer = await post(`/s/${cfg.session}/upload/${job.upload}`, job.form, false, job.failTexts);
        } else {
          const body = JSON.stringify({ seq: ++EQ.seq, values: collectValues(), event: job.event });
          const delay = job.event.type === 'dialog' ? 0 : WAIT_MASK_DELAY_MS;
          const timer = job.event.type === 'none' ? null : setTimeout(() => waitMasks(true), delay);
          try {
            answer = await post(`/s/${cfg.session}/event`, body, true);
            if (answer) await EQ.apply(answer);
          } finally {
            clearTimeout(timer);
            waitMasks(false);
          }
          if (job.done) job.done();
          continue;
        }
        if (answer) await EQ.apply(answer);
        if (job.done) job.done();
      }
    } finally {
      EQ.busy = false;
    }
  }

  // Queues a user action. Resolves once its answer has been applied.
  EQ.send = (event) => new Promise((resolve) => { EQ.queue.push({ event, done: resolve }); pump(); });
  EQ.upload = (control, form, failTexts) => new Promise((resolve) => { EQ.queue.push({ upload: control, form, failTexts, done: resolve }); pump(); });
  EQ.idle = () => new Promise((resolve) => { EQ.queue.push({ event: { type: 'none' }, done: resolve }); pump(); });

  if (cfg.disableRightClick) document.addEventListener('contextmenu', (e) => e.preventDefault());
  // Give the session's place back when the page goes away.
  window.addEventListener('pagehide', () => {
    if (!EQ.ended) navigator.sendBeacon(`/s/${cfg.session}/end`);
  });
  // Back or Forward to a page whose session ended when it was left: start a new session, as a
  // reload does. From the back/forward cache the page comes back as it was (persisted); from the
  // HTTP cache it comes back with the ended session's id in it.
  window.addEventListener('pageshow', (e) => {
    if (e.persisted) location.reload();
  });
  function cameBackFromCache() {
    const nav = performance.getEntriesByType && performance.getEntriesByType('navigation')[0];
    return !!nav && nav.type === 'back_forward' && nav.transferSize === 0;
  }

  EQ.start = async () => {
    if (cameBackFromCache()) { EQ.ended = true; location.reload(); return; }
    const answer = await post(`/s/${cfg.session}/event`, JSON.stringify({ event: { type: 'init' } }), true);
    if (!answer) return;
    const root = document.getElementById('app');
    if (answer.main.form) {
      const form = EQ.build(answer.main.form, root);
      EQ.form = form;
    }
    for (const menu of answer.main.menus || []) EQ.build(menu, document.body);
    await EQ.apply({ main: { error: answer.main.error }, rows: answer.rows });
    document.getElementById('loading').remove();
    document.body.dataset.ready = '1';
  };

  document.addEventListener('DOMContentLoaded', () => EQ.start());
})();
