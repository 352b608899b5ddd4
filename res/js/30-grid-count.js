// What controls beyond the written pages need of every control: data-action for the page's own
// actions, and bottom alignment. Then the count line of a grid: "共 100000 条，已选 12 条" in the bar the server names (the grid's
// `countLine`), kept up to date in the page after every change of the rows (query, import, add,
// delete; "已接收 N 条…" while a result's rows arrive) and of the selection, without a request of
// its own. Also the layout of such bars: a control aligned to the bottom spans its parent's width
// there, and the client-aligned controls beside it end above it.
(function () {
  'use strict';
  const EQ = window.EQ;
  const B = EQ.builders;
  const lines = new Map(); // grid name → refresh()

  // Controls aligned to the bottom edge, and what that leaves to the client-aligned ones.
  function layoutBottom(el) {
    const parent = el.parentElement;
    if (!parent) return;
    let taken = 0;
    for (const child of parent.children) if (child.dataset.align === 'bottom') taken += child.offsetHeight || parseInt(child.style.height, 10) || 0;
    for (const child of parent.children) if (child.dataset.align === 'client') child.style.bottom = taken + 'px';
  }
  function withAlign(builder) {
    return (desc) => {
      const ctl = builder(desc);
      const own = ctl.update;
      ctl.update = function (p) {
        if (own) own.call(this, p);
        if ('action' in p) ctl.el.dataset.action = p.action || '';
        if (p.align === 'client' || p.align === 'bottom') ctl.el.dataset.align = p.align;
        if (p.align === 'bottom') {
          Object.assign(ctl.el.style, { left: '0px', right: '0px', width: 'auto', top: 'auto', bottom: '0px' });
          layoutBottom(ctl.el);
        } else if (p.align === 'client') {
          layoutBottom(ctl.el);
        }
      };
      return ctl;
    };
  }
  for (const type of Object.keys(B)) B[type] = withAlign(B[type]);

  const grid = B.grid;
  B.grid = (desc) => {
    const ctl = grid(desc);
    let holder = null;
    let line = null;
    let selectable = false;
    const refresh = () => {
      if (!holder) return;
      const target = EQ.controls[holder];
      if (!target) return;
      if (!line || line.parentElement !== target.el) {
        line = EQ.el('div', 'eq-count', target.el);
        line.dataset.role = 'count';
        line.setAttribute('aria-live', 'polite');
      }
      const { rows, selected } = ctl.state();
      // Rows still arriving are not yet the result's count.
      const count = ctl.isArriving() ? `已接收 ${rows} 条…` : `共 ${rows} 条`;
      EQ.text(line, selectable ? `${count}，已选 ${selected} 条` : count);
    };
    const update = ctl.update;
    ctl.update = function (p) {
      update.call(this, p);
      if ('options' in p) selectable = (p.options || []).includes('checkSelect') || (p.options || []).includes('multiSelect');
      if ('countLine' in p) {
        holder = p.countLine || null;
        lines.set(ctl.el.dataset.name || desc.name, refresh);
      }
      // The bar may be built after the grid.
      setTimeout(refresh, 0);
    };
    const setRows = ctl.setRows;
    ctl.setRows = function (payload) {
      const done = setRows.call(this, payload);
      return Promise.resolve(done).then(refresh);
    };
    for (const name of ['arriving', 'dropArriving']) {
      const own = ctl[name];
      ctl[name] = function (...args) {
        const shown = own.apply(this, args);
        refresh();
        return shown;
      };
    }
    return ctl;
  };

  // A grid reports its selection as a changed value: that is when the count changes too.
  const markDirty = EQ.markDirty;
  EQ.markDirty = (name) => {
    markDirty(name);
    const refresh = lines.get(name);
    if (refresh) refresh();
  };
  // Any other grid that learns of changes another way (sorting, bulk changes) asks for it by name.
  EQ.refreshCount = (name) => {
    const refresh = lines.get(name);
    if (refresh) refresh();
  };
})();
