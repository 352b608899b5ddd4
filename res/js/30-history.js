// The history view: the operations that changed the register, newest first, with what each one
// changed and an undo button. The server sends the whole view (title, the entries shown so far,
// whether older ones follow); the page draws it over the form until Escape or the close button.
// Every value is set as text.
(function () {
  'use strict';
  const EQ = window.EQ;

  function entryElement(e, name, list) {
    const item = EQ.el('li', 'eq-history-entry', list);
    item.dataset.role = 'history-entry';
    item.dataset.id = String(e.id);
    const head = EQ.el('div', 'eq-history-head', item);
    EQ.text(EQ.el('span', 'eq-history-time', head), e.time);
    EQ.text(EQ.el('span', 'eq-history-who', head), `${e.tag} ${e.address}`);
    EQ.text(EQ.el('span', 'eq-history-table', head), e.table);
    const what = EQ.el('span', 'eq-history-text', head);
    what.dataset.role = 'history-text';
    EQ.text(what, `#${e.id} ${e.text}`);
    const undo = EQ.el('button', 'eq-history-undo', head);
    undo.dataset.action = 'undo';
    EQ.text(undo, '撤销');
    undo.addEventListener('click', () => EQ.send({ type: 'undo', control: name, id: e.id }));
    if (e.rows && e.rows.length) {
      const table = EQ.el('table', 'eq-history-rows', item);
      for (const row of e.rows) {
        for (const f of row.fields) {
          const tr = EQ.el('tr', '', table);
          EQ.text(EQ.el('td', '', tr), String(row.key));
          EQ.text(EQ.el('td', '', tr), f.column);
          EQ.text(EQ.el('td', 'eq-history-before', tr), f.before);
          EQ.text(EQ.el('td', '', tr), '→');
          EQ.text(EQ.el('td', 'eq-history-after', tr), f.after);
        }
      }
      if (e.rowCount > e.rows.length)
        EQ.text(EQ.el('div', 'eq-history-more-rows', item), `… 共 ${e.rowCount} 条`);
    }
  }

  EQ.builders.history = (desc) => {
    const el = EQ.el('div');
    let overlay = null, list = null, more = null, serial = -1, shown = 0;
    const name = desc.name;
    const close = (tell) => {
      if (overlay) overlay.remove();
      overlay = null;
      serial = -1;
      if (tell) EQ.send({ type: 'close', control: name });
    };
    document.addEventListener('keydown', (e) => {
      // A message over the view takes Escape first.
      if (e.key === 'Escape' && overlay && !document.querySelector('.eq-overlay')) close(true);
    });
    function draw(view) {
      if (!view) return close(false);
      if (view.serial !== serial) {
        close(false);
        serial = view.serial;
        shown = 0;
        overlay = EQ.el('div', 'eq-history-overlay', document.body);
        const box = EQ.el('div', 'eq-history-box', overlay);
        box.dataset.role = 'history';
        const title = EQ.el('div', 'eq-history-title', box);
        title.dataset.role = 'title';
        EQ.text(title, view.title);
        const x = EQ.el('button', 'eq-history-close', title);
        x.dataset.action = 'close';
        x.title = '关闭 (Esc)';
        EQ.text(x, '×');
        x.addEventListener('click', () => close(true));
        const scroller = EQ.el('div', 'eq-history-list', box);
        list = EQ.el('ol', '', scroller);
        more = EQ.el('button', 'eq-history-next', scroller);
        more.dataset.action = 'more';
        EQ.text(more, '更早的记录…');
        more.addEventListener('click', () => EQ.send({ type: 'more', control: name }));
      }
      for (; shown < view.entries.length; ++shown) entryElement(view.entries[shown], name, list);
      if (!view.entries.length && !list.firstChild)
        EQ.text(EQ.el('li', 'eq-history-empty', list), '没有历史记录');
      more.style.display = view.more ? '' : 'none';
    }
    return { el, update(p) { if ('view' in p) draw(p.view); } };
  };
})();
