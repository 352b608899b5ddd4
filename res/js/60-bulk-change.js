// "批量修改…" in the query grid's menu: a dialog to set one field of every selected record to one
// value (a name of its dictionary for type, state and department), showing how many records it
// will change. Yes sends the change; the server writes it in one go and tells the grid, which
// shows the new value in those rows without receiving them again.
(function () {
  'use strict';
  const EQ = window.EQ;
  const B = EQ.builders;
  const GRID = 'UniDBGrid1'; // the grid whose menu holds the item

  const grid = B.grid;
  B.grid = (desc) => {
    const ctl = grid(desc);
    let columns = [];
    const update = ctl.update;
    ctl.update = function (p) {
      update.call(this, p);
      if ('columns' in p) columns = p.columns || [];
      if (p.patch) ctl.patchSelected(p.patch.col, p.patch.value);
    };
    ctl.columnsShown = () => columns;
    return ctl;
  };

  function open() {
    const ctl = EQ.controls[GRID];
    if (!ctl) return;
    const { selected } = ctl.state();
    const columns = ctl.columnsShown();
    const overlay = EQ.el('div', 'eq-overlay', document.body);
    const box = EQ.el('div', 'eq-box eq-bulk', overlay);
    box.dataset.role = 'bulk';
    const title = EQ.el('div', '', box);
    title.dataset.role = 'title';
    EQ.text(title, '批量修改');
    const body = EQ.el('div', 'eq-bulk-body', box);

    EQ.text(EQ.el('label', '', body), '字段');
    const field = EQ.el('select', '', body);
    field.dataset.role = 'field';
    columns.forEach((c, i) => {
      if (i === 0) return; // the key is never changed
      const o = EQ.el('option', '', field);
      o.value = String(i);
      EQ.text(o, c.title);
    });
    EQ.text(EQ.el('label', '', body), '新值');
    const valueHolder = EQ.el('span', '', body);
    let value = null;
    function valueControl() {
      valueHolder.textContent = '';
      const c = columns[Number(field.value)] || {};
      if (c.editor && c.editor.kind === 'list') {
        value = EQ.el('select', '', valueHolder);
        for (const name of c.editor.values || []) EQ.text(EQ.el('option', '', value), name);
      } else {
        value = EQ.el('input', '', valueHolder);
        value.type = 'text';
      }
      value.dataset.role = 'value';
    }
    field.addEventListener('change', valueControl);
    valueControl();
    const count = EQ.el('div', 'eq-bulk-count', body);
    count.dataset.role = 'text';
    EQ.text(count, selected ? `将修改已选的 ${selected} 条记录。` : '没有选中的记录：不会修改任何记录。');

    const buttons = EQ.el('div', 'eq-buttons', box);
    const close = () => overlay.remove();
    for (const [name, caption] of [['Yes', '修改'], ['No', '取消']]) {
      const button = EQ.el('button', '', buttons);
      button.dataset.button = name;
      EQ.text(button, caption);
      button.addEventListener('click', () => {
        close();
        if (name !== 'Yes' || !selected || !value) return;
        const text = value.tagName === 'SELECT' ? (value.selectedOptions[0] ? value.selectedOptions[0].textContent : '') : value.value;
        EQ.send({ type: 'bulkChange', control: GRID, col: Number(field.value), value: text });
      });
    }
    overlay.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); });
    setTimeout(() => field.focus(), 0);
  }

  // The item is the page's: its click opens the dialog instead of going to the server.
  document.addEventListener('click', (e) => {
    const item = e.target && e.target.closest && e.target.closest('[data-action=bulk-change]');
    if (!item) return;
    e.stopPropagation();
    EQ.hideMenus();
    open();
  }, true);
})();
