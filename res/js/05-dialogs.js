// What the page puts over the form: dialogs and messages, masks, popup menus, the connection
// notice, and downloads. Each is made when an answer asks for it and removed when it is done with;
// what they share is the set of controls a screen mask covers now.
(function () {
  'use strict';
  const EQ = window.EQ;
  const screenMasked = new Map(); // control name → the screen mask over it: {mask, label, message, rect}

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
    // The keyboard goes back where it was once the box is answered (the grid whose Delete key
    // asked, the field whose Enter was refused).
    const before = document.activeElement;
    for (const name of buttons) {
      const btn = EQ.el('button', '', row);
      btn.dataset.button = name;
      EQ.text(btn, name);
      btn.addEventListener('click', () => {
        overlay.remove();
        if (before && before !== document.body && before.isConnected && !document.querySelector('.eq-overlay')) before.focus();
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

  EQ.showError = (text) => box('error', EQ.cfg.title, text, ['OK'], 'error', null);

  // --- masks ------------------------------------------------------------------------------------
  // Covers a control with a shade and a message until the returned function is called.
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
    const entry = { mask, label, message, rect: r };
    screenMasked.set(targetName, entry);
    return () => {
      mask.remove();
      if (screenMasked.get(targetName) === entry) screenMasked.delete(targetName);
    };
  };

  // A screen mask over a grid whose rows are arriving becomes a band along the grid's bottom edge,
  // with `text` (how many rows have come) after its message, and lets the pointer through to the
  // rows; `text` null makes it cover the grid again. It is placed by the grid's box as the mask
  // took it: asking the box again, just after the grid drew rows, made the browser lay the page out
  // then and there, each time more rows had come.
  const BAND_PX = 28;
  EQ.bandMask = (targetName, text) => {
    const m = screenMasked.get(targetName);
    if (!m) return;
    const r = m.rect;
    const band = text !== null;
    const height = band ? Math.min(BAND_PX, r.height) : r.height;
    m.mask.classList.toggle('eq-mask-band', band);
    Object.assign(m.mask.style, { left: r.left + 'px', top: r.bottom - height + 'px', width: r.width + 'px', height: height + 'px' });
    EQ.text(m.label, band ? `${m.message} ${text}` : m.message);
  };

  // Whether a screen mask covers the control now (a grid then shows no load mask of its own).
  EQ.isScreenMasked = (name) => screenMasked.has(name);

  // --- popup menus ------------------------------------------------------------------------------
  // An open menu takes the keyboard: arrows move between its items, Enter or Space chooses one,
  // Escape or Tab closes it; closed, it gives the focus back to where the user was.
  let menuReturn = null;
  EQ.hideMenus = () => {
    let hadFocus = false;
    for (const ctl of Object.values(EQ.controls))
      if (ctl.type === 'popupmenu' && ctl.el.style.display !== 'none') {
        hadFocus = hadFocus || ctl.el.contains(document.activeElement);
        ctl.el.style.display = 'none';
      }
    if (hadFocus && menuReturn && menuReturn.isConnected) menuReturn.focus();
    menuReturn = null;
  };
  document.addEventListener('mousedown', (e) => {
    if (!e.target.closest('.eq-popupmenu')) EQ.hideMenus();
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') EQ.hideMenus();
  });
  function menuKeys(e) {
    const items = [...e.currentTarget.querySelectorAll('.eq-menuitem')].filter((i) => i.style.display !== 'none');
    const at = items.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      const n = items.length;
      if (n) items[e.key === 'ArrowDown' ? (at + 1) % n : at <= 0 ? n - 1 : at - 1].focus();
    } else if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
      items[at].click();
    } else if (e.key === 'Tab' || e.key === 'Escape') {
      EQ.hideMenus();
    } else {
      return;
    }
    e.preventDefault();
    e.stopPropagation();
  }

  // Shows a popup menu at x, y: page coordinates, or relative to the control p.relativeTo.
  EQ.showPopup = (p) => {
    const menu = EQ.controls[p.menu];
    if (!menu) return;
    let x = p.x, y = p.y;
    const rel = p.relativeTo && EQ.controls[p.relativeTo];
    if (rel) {
      const r = rel.el.getBoundingClientRect();
      x += r.left;
      y += r.top;
    }
    const returnTo = document.activeElement;
    EQ.hideMenus();
    menuReturn = returnTo;
    menu.el.style.left = x + 'px';
    menu.el.style.top = y + 'px';
    menu.el.style.display = 'block';
    menu.el.setAttribute('role', 'menu');
    if (!menu.el.eqKeys) {
      menu.el.eqKeys = true;
      menu.el.addEventListener('keydown', menuKeys);
    }
    const first = menu.el.querySelector('.eq-menuitem');
    if (first) first.focus();
  };

  // --- the connection notice ----------------------------------------------------------------------
  // Shown while requests fail (text), gone once one is answered (null).
  let notice = null;
  EQ.connectionNotice = (text) => {
    if (!text) { if (notice) notice.remove(); notice = null; return; }
    if (!notice) notice = EQ.el('div', 'eq-connection', document.body);
    notice.dataset.role = 'connection';
    EQ.text(notice, text);
  };

  // --- notices ---------------------------------------------------------------------------------------
  // News that needs no answer (what an import did): shown at the foot of the window over the form,
  // moving nothing, and gone by itself after a while or at a click on it. A newer notice goes below
  // the older ones still shown.
  const NOTICE_MS = 12000;
  let notices = null;
  EQ.showNotice = (text, ms = NOTICE_MS) => {
    if (!notices || !notices.isConnected) notices = EQ.el('div', 'eq-notices', document.body);
    const n = EQ.el('div', 'eq-notice', notices);
    n.dataset.role = 'notice';
    n.setAttribute('role', 'status');
    EQ.text(n, text);
    const remove = () => n.remove();
    n.addEventListener('click', remove);
    if (ms) setTimeout(remove, ms);
    return n;
  };

  // --- downloads ----------------------------------------------------------------------------------
  EQ.download = (d) => {
    const a = EQ.el('a', '', document.body);
    a.href = d.url;
    a.download = d.name;
    a.style.display = 'none';
    a.click();
    setTimeout(() => a.remove(), 1000);
  };
})();
