// The session's end, told before it comes, and what was typed kept for the next session of the tab.
//
// The server ends a session after cfg.sessionTimeout without a request. In the last minute of it
// (half of it, for a shorter time-out) the page says so; any click or key takes the notice away
// and, being a request, keeps the session.
//
// What the user typed into the entry page and the query page's filters is kept in the tab's
// sessionStorage as it changes. A later session of the same tab (after a time-out, a restart of the
// server or a reload) offers it again: each value is put back into its field once that field's page
// is shown, and travels to the server with the user's next action like anything typed. Nothing is
// sent by itself, and the page says where the values came from.
(function () {
  'use strict';
  const EQ = window.EQ;

  // --- the idle notice ----------------------------------------------------------------------------
  const total = Number(EQ.cfg.sessionTimeout) || 0;
  const lead = Math.min(60000, Math.floor(total / 2));
  let shown = null;
  function hide() {
    if (shown) shown.remove();
    shown = null;
  }
  function check() {
    if (EQ.hasEnded() || !document.body.dataset.ready) return;
    const idle = Date.now() - EQ.lastRequestAt();
    if (idle < total - lead || idle >= total) {
      // Past the end the session is gone: the notice would promise what a click cannot keep.
      hide();
      return;
    }
    if (shown) return;
    shown = EQ.el('div', 'eq-idle', document.body);
    shown.dataset.role = 'idle';
    shown.setAttribute('role', 'alert');
    EQ.text(shown, `会话将在 ${Math.round(lead / 1000)} 秒后结束，点击任意处继续`);
  }
  function keep() {
    if (!shown) return;
    hide();
    EQ.idle();
  }
  if (total > 0) {
    setInterval(check, 1000);
    document.addEventListener('pointerdown', keep, true);
    document.addEventListener('keydown', keep, true);
  }

  // --- what was typed, for the next session ---------------------------------------------------------
  const STORE = 'eq-typed';
  // The entry page's fields, then the query page's filters and its search field.
  const FIELDS = [
    'UniComboBox1', 'UniEdit1', 'UniEdit2', 'UniEdit3', 'uniEdit6', 'uniEdit4', 'UniComboBox2', 'UniComboBox3', 'UniEdit5',
    'UniComboBox4', 'UniEdit7', 'UniEdit8', 'UniEdit9', 'uniEdit10', 'UniComboBox5', 'UniComboBox6', 'UniEdit11', 'SearchEdit',
  ];
  const fieldOf = (name) => {
    const ctl = EQ.controls[name];
    return ctl ? ctl.el.querySelector('input, select') : null;
  };
  // A field's value as text: a list by the name chosen (its place may differ next time).
  function textOf(field) {
    if (field.tagName !== 'SELECT') return field.value;
    const option = field.selectedOptions[0];
    return option ? option.textContent : '';
  }
  function read() {
    try {
      const kept = JSON.parse(sessionStorage.getItem(STORE) || '{}');
      return kept && typeof kept === 'object' ? kept : {};
    } catch {
      return {};
    }
  }
  // Values from the last session not yet put back: kept as they were until they are.
  let offered = null;
  // The fields the user typed into (or that were put back): only they are kept, as they are now,
  // so that what the server fills in itself (a field's text from the page's design, cleared when
  // its page is first entered) is never offered as typed.
  const typed = new Set();
  function save() {
    if (!offered) return; // the form is not built yet
    const now = { ...offered };
    for (const name of typed) {
      const field = fieldOf(name);
      if (field && !(name in offered)) now[name] = textOf(field);
    }
    try {
      sessionStorage.setItem(STORE, JSON.stringify(now));
    } catch {
      // Storage full or refused: the values are simply not offered next time.
    }
  }
  // Puts the offered values into the fields of the page now shown.
  function offer() {
    let put = 0;
    for (const name of Object.keys(offered)) {
      const field = fieldOf(name);
      if (!field || !field.getClientRects().length) continue;
      const text = String(offered[name] ?? '');
      delete offered[name];
      if (!text) continue;
      if (field.tagName === 'SELECT') {
        const at = [...field.options].findIndex((o) => o.textContent === text);
        if (at < 0 || at === field.selectedIndex) continue;
        field.selectedIndex = at;
        field.dispatchEvent(new Event('change', { bubbles: true }));
      } else {
        if (field.value === text) continue;
        field.value = text;
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      typed.add(name);
      ++put;
    }
    if (put) EQ.showNotice('已填入上次会话中输入的内容（尚未提交）');
  }
  EQ.onAnswer(() => {
    if (!offered) offered = read();
    offer();
    save();
  });
  function userTyped(e) {
    const control = e.target.closest ? e.target.closest('.eq-control') : null;
    if (control && FIELDS.includes(control.dataset.name)) typed.add(control.dataset.name);
    save();
  }
  document.addEventListener('input', userTyped, true);
  document.addEventListener('change', userTyped, true);
})();
