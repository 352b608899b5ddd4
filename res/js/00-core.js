// The page's side of the protocol: builds the form from the server's description, sends each user
// action with the values the user changed, and applies the answer (changed properties, grid rows,
// dialogs, popup menus, downloads, scripts, errors). Requests of the page go one at a time, in order.
//
// The page's state lives in this closure alone: the values changed since the last request, the
// queue of requests and its sequence number, and whether the session has ended. `EQ` is what the
// other scripts (05-dialogs.js, the builders) call: functions, the registry of builders and the
// controls built (by name), and the page's settings. Answers are read by 00-answer.js.
(function () {
  'use strict';
  const cfg = JSON.parse(document.getElementById('config').textContent);
  const EqAnswer = window.EqAnswer;
  const { readAnswer, locatePayload, resolveRows, parseBytes } = EqAnswer;
  const builders = {};
  const controls = {};
  const dirty = new Set(); // names of the controls whose value changed since the last request
  const queue = []; // user actions not yet sent
  let seq = 0;
  let busy = false;
  let ended = false;
  let formName = null;
  let lastRequestAt = Date.now(); // when the server last heard from the page, as far as it knows
  const answerHooks = [];

  const EQ = (window.EQ = { cfg, builders, controls, readAnswer, locateRows: locatePayload, resolveRows, parseBytes });

  EQ.text = (el, value) => {
    el.textContent = value == null ? '' : String(value);
  };

  EQ.el = (tag, cls, parent) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.appendChild(e);
    return e;
  };

  // --- building the form --------------------------------------------------------------------------
  // Position and common properties of every control.
  function applyCommon(ctl, props) {
    const s = ctl.el.style;
    if ('left' in props) s.left = props.left + 'px';
    if ('top' in props) s.top = props.top + 'px';
    if ('width' in props && props.width) s.width = props.width + 'px';
    if ('height' in props && props.height) s.height = props.height + 'px';
    if (props.align === 'top') { s.left = '0px'; s.top = '0px'; s.width = '100%'; }
    if (props.align === 'client') { s.left = '0px'; s.right = '0px'; s.width = 'auto'; s.bottom = '0px'; s.height = 'auto'; }
    if ('visible' in props) s.display = props.visible ? '' : 'none';
    if ('hint' in props) ctl.el.title = props.hint || '';
    if ('label' in props) (ctl.el.querySelector('input:not([type=file]), select') || ctl.el).setAttribute('aria-label', props.label || '');
    if ('background' in props && ctl.colorTarget !== null) (ctl.colorTarget || ctl.el).style.background = props.background;
  }

  function update(ctl, props) {
    applyCommon(ctl, props);
    if (ctl.update) ctl.update(props);
  }

  function build(desc, parentEl) {
    const builder = builders[desc.type] || builders.panel;
    const ctl = builder(desc);
    ctl.name = desc.name;
    ctl.type = desc.type;
    ctl.el.dataset.name = desc.name;
    ctl.el.classList.add('eq-control', 'eq-' + desc.type);
    controls[desc.name] = ctl;
    if (parentEl) (parentEl.eqContainer || parentEl).appendChild(ctl.el);
    update(ctl, desc);
    for (const child of desc.children || []) build(child, ctl.el);
    if (ctl.afterChildren) ctl.afterChildren(desc);
    return ctl;
  }

  // The form's name: what a mask over the whole page covers.
  EQ.formName = () => formName;

  // A control's value changed: it goes with the next request.
  EQ.markDirty = (name) => dirty.add(name);

  function collectValues() {
    const values = {};
    for (const name of dirty) {
      const ctl = controls[name];
      if (ctl && ctl.value) values[name] = ctl.value();
    }
    dirty.clear();
    return values;
  }

  // The rows answer each grid holds whole (by the token the server gave it): the server sends
  // only the rows of a new answer that the grid does not hold yet.
  function heldRows() {
    const holds = {};
    for (const [name, ctl] of Object.entries(controls)) {
      const token = ctl.heldToken ? ctl.heldToken() : null;
      if (token !== null) holds[name] = token;
    }
    return holds;
  }

  // Grids show their load mask while a request is out whose answer may carry their rows. A quick
  // answer shows none (no flicker on every click); a dialog's answer (e.g. deleting the selected
  // rows) shows it at once.
  const WAIT_MASK_DELAY_MS = 150;
  function waitMasks(on) {
    for (const ctl of Object.values(controls)) if (ctl.wait) ctl.wait(on);
  }

  // --- answers ------------------------------------------------------------------------------------
  // Grids showing a new result's rows while the rest of its answer arrives (GridControl.arriving).
  // They keep them only if the answer is applied with those rows whole; an answer cut off, or
  // one that could not be read, leaves each grid as it was before, as when nothing was drawn early.
  const early = new Set();
  function rowsArriving(parts) {
    for (const part of parts) {
      const ctl = controls[part.grid];
      if (ctl && ctl.arriving && ctl.arriving(part)) early.add(ctl);
    }
  }
  function dropArriving(answer) {
    for (const ctl of early) {
      const rows = answer && answer.rows && answer.rows[ctl.name];
      if (!(rows && rows.starts && !rows.keepView)) ctl.dropArriving();
    }
    early.clear();
  }

  // The buffers of the rows that grids hold, in whatever form (see GridControl.rowBuffers).
  function rowBuffers() {
    const buffers = new Set();
    for (const ctl of Object.values(controls)) if (ctl.rowBuffers) for (const b of ctl.rowBuffers()) buffers.add(b);
    return buffers;
  }

  // Applies one answer; resolves when grids have drawn their new rows.
  async function apply(answer) {
    const main = answer.main || {};
    const pending = [];
    const before = rowBuffers();
    dropArriving(answer);
    for (const change of main.changes || []) {
      const ctl = controls[change.name];
      if (ctl) update(ctl, change.props);
    }
    for (const [name, rows] of Object.entries(answer.rows || {})) {
      const ctl = controls[name];
      if (ctl && ctl.setRows) pending.push(ctl.setRows(rows));
    }
    await Promise.all(pending);
    if (pending.length) performance.mark('eq-rows-set');
    // Rows that no grid holds any more: their buffer takes the next answer's bytes.
    const after = rowBuffers();
    for (const b of before) if (!after.has(b)) EqAnswer.recycle(b);
    if (main.popup) EQ.showPopup(main.popup);
    for (const d of main.dialogs || []) EQ.showDialog(d);
    for (const text of main.notices || []) EQ.showNotice(text);
    for (const d of main.downloads || []) EQ.download(d);
    for (const script of main.scripts || []) {
      try { new Function(script)(); } catch (e) { console.error(e); }
    }
    if (main.error) EQ.showError(main.error.text);
    for (const hook of answerHooks) hook();
  }
  // Calls `hook` after every answer has been applied.
  EQ.onAnswer = (hook) => answerHooks.push(hook);

  // The session's time-out counts from the last request.
  EQ.lastRequestAt = () => lastRequestAt;
  EQ.hasEnded = () => ended;

  function terminated(html) {
    ended = true;
    document.open();
    document.write(html);
    document.close();
  }

  // --- requests -----------------------------------------------------------------------------------
  // What a response's answer will come to: compressed rows come to about a seventh of their size.
  function answerSize(res) {
    const length = Number(res.headers.get('Content-Length')) || 0;
    return res.headers.get('Content-Encoding') ? 8 * length : length;
  }

  // Posts with the page's time-out; a lost answer is retried with the same number, which the server
  // recognises, so nothing runs twice. Retries go on for at most RETRY_MS after the first failure,
  // then the page gives up: the answer is then marked `lost`, and `retrying` (called once, when the
  // first retry begins) lets the caller show that what it sent is not saved yet. An upload is not
  // retried: its failure is reported with the upload button's own texts (failTexts.error,
  // failTexts.timeout) where it has them.
  const RETRY_MS = 30000;
  async function post(url, body, isJson, failTexts, retrying) {
    let giveUpAt = 0;
    for (let attempt = 0; ; ++attempt) {
      const ctrl = new AbortController();
      const wait = giveUpAt ? Math.max(1000, Math.min(cfg.ajaxTimeout, giveUpAt - Date.now())) : cfg.ajaxTimeout;
      const timer = setTimeout(() => ctrl.abort(), wait);
      try {
        const res = await fetch(url, {
          method: 'POST',
          body,
          headers: isJson ? { 'Content-Type': 'application/json' } : undefined,
          signal: ctrl.signal,
        });
        clearTimeout(timer);
        lastRequestAt = Date.now();
        if (res.status === 410) { terminated(await res.text()); return null; }
        // A JSON answer is read by readAnswer; anything else is an error text to show.
        const isAnswer = (res.headers.get('Content-Type') || '').startsWith('application/json');
        const text = isAnswer ? null : await res.text();
        const answer = isAnswer ? await readAnswer(res.body, answerSize(res), rowsArriving) : null;
        EQ.connectionNotice(null);
        // A mark for the benchmark: where the time between the answer and the drawn rows goes.
        performance.mark('eq-answer-parsed');
        return answer || { main: { error: { text: (failTexts && failTexts.error) || text || ('HTTP ' + res.status) } } };
      } catch (e) {
        clearTimeout(timer);
        dropArriving(null);
        if (!giveUpAt) giveUpAt = Date.now() + RETRY_MS;
        if (!isJson || Date.now() + 1000 >= giveUpAt) {
          EQ.connectionNotice(cfg.connectionError);
          const own = failTexts && (e.name === 'AbortError' ? failTexts.timeout : failTexts.error);
          return { lost: true, main: { error: { text: own || cfg.connectionError } } };
        }
        if (attempt === 0 && retrying) retrying();
        EQ.connectionNotice(cfg.connectionError + ' ' + cfg.retrying);
        await new Promise((r) => setTimeout(r, 1000));
      }
    }
  }

  async function pump() {
    if (busy) return;
    busy = true;
    try {
      while (queue.length && !ended) {
        const job = queue.shift();
        let answer;
        if (job.upload) {
          answer = await post(`/s/${cfg.session}/upload/${job.upload}`, job.form, false, job.failTexts);
        } else {
          const body = JSON.stringify({ seq: ++seq, values: collectValues(), event: job.event, holds: heldRows() });
          const delay = job.event.type === 'dialog' ? 0 : WAIT_MASK_DELAY_MS;
          const timer = job.event.type === 'none' ? null : setTimeout(() => waitMasks(true), delay);
          try {
            answer = await post(`/s/${cfg.session}/event`, body, true, null, job.hooks && job.hooks.retrying);
            if (answer && answer.lost && job.hooks && job.hooks.lost) {
              // What the action changed in the page is taken back, and the user is told in words
              // of the action itself.
              answer.main.error.text = job.hooks.lost();
            }
            if (answer) await apply(answer);
            if (answer && !answer.lost && job.hooks && job.hooks.delivered) job.hooks.delivered();
          } finally {
            clearTimeout(timer);
            waitMasks(false);
          }
          if (job.done) job.done();
          continue;
        }
        if (answer) await apply(answer);
        if (job.done) job.done();
      }
    } finally {
      busy = false;
    }
  }

  // Queues a user action. Resolves once its answer has been applied.
  // hooks (optional): retrying() when the request is being retried, lost() when the page gave up
  // on it (returns the text to show), delivered() when it was answered.
  EQ.send = (event, hooks) => new Promise((resolve) => { queue.push({ event, hooks, done: resolve }); pump(); });
  EQ.upload = (control, form, failTexts) => new Promise((resolve) => { queue.push({ upload: control, form, failTexts, done: resolve }); pump(); });
  EQ.idle = () => new Promise((resolve) => { queue.push({ event: { type: 'none' }, done: resolve }); pump(); });

  // --- the page's life ----------------------------------------------------------------------------
  if (cfg.disableRightClick) document.addEventListener('contextmenu', (e) => e.preventDefault());
  // Give the session's place back when the page goes away.
  window.addEventListener('pagehide', () => {
    if (!ended) navigator.sendBeacon(`/s/${cfg.session}/end`);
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

  async function start() {
    if (cameBackFromCache()) { ended = true; location.reload(); return; }
    const answer = await post(`/s/${cfg.session}/event`, JSON.stringify({ event: { type: 'init' } }), true);
    if (!answer) return;
    const root = document.getElementById('app');
    if (answer.main.form) formName = build(answer.main.form, root).name;
    for (const menu of answer.main.menus || []) build(menu, document.body);
    await apply({ main: { error: answer.main.error }, rows: answer.rows });
    document.getElementById('loading').remove();
    document.body.dataset.ready = '1';
  }

  document.addEventListener('DOMContentLoaded', () => start());
})();
