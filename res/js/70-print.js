// "打印…" in the query grid's menu: the current result, or the selected records if there are any,
// as a plain printable page over the application: the filter and the count at the top, then one
// table of all the rows in the order the grid shows them, its column titles repeated on every
// printed page. The browser's print dialog prints it; the header band and the controls are not
// printed.
(function () {
  'use strict';
  const EQ = window.EQ;
  const GRID = 'UniDBGrid1';
  // The query page's filters by their captions, as the user set them.
  const FILTERS = [['设备类型', 'UniComboBox4'], ['设备型号', 'UniEdit7'], ['购入日期', 'UniEdit8'],
    ['购入厂家', 'UniEdit9'], ['购入初值', 'uniEdit10'], ['设备状态', 'UniComboBox5'],
    ['所属部门', 'UniComboBox6'], ['备注', 'UniEdit11'], ['搜索', 'SearchEdit']];

  function filterText() {
    const parts = [];
    for (const [caption, name] of FILTERS) {
      const el = document.querySelector(`[data-name=${name}]`);
      if (!el) continue;
      const select = el.querySelector('select');
      const input = el.querySelector('input');
      const text = select ? (select.selectedOptions[0] ? select.selectedOptions[0].textContent : '') : input ? input.value : '';
      if (text.trim() && text.trim() !== '<所有>') parts.push(`${caption}: ${text.trim()}`);
    }
    return parts.length ? parts.join('；') : '无 (全部记录)';
  }

  function open() {
    const ctl = EQ.controls[GRID];
    if (!ctl) return;
    const store = ctl.rowStore(), sel = ctl.selection, { selected } = ctl.state();
    const columns = ctl.columnsShown ? ctl.columnsShown() : [];
    const view = EQ.el('div', 'eq-print', document.body);
    view.dataset.role = 'print';
    const tools = EQ.el('div', 'eq-print-tools', view);
    const print = EQ.el('button', '', tools);
    EQ.text(print, '打印');
    print.addEventListener('click', () => window.print());
    const close = EQ.el('button', '', tools);
    EQ.text(close, '关闭');
    close.addEventListener('click', () => view.remove());

    const rows = [];
    for (let i = 0; i < store.length; ++i) if (!selected || sel.has(i)) rows.push(i);
    EQ.text(EQ.el('h1', '', view), '设备台账');
    EQ.text(EQ.el('p', '', view), `查询条件：${filterText()}`);
    EQ.text(EQ.el('p', '', view), selected ? `已选 ${rows.length} 条 (共 ${store.length} 条)` : `共 ${rows.length} 条`);

    const table = EQ.el('table', '', view);
    // Each column's share of the width, as in the grid: the printed table's columns, and on the
    // screen the cells of each row.
    const total = columns.reduce((sum, c) => sum + (c.width > 0 ? c.width : 0), 0) || 1;
    const shares = columns.map((c) => ((c.width > 0 ? c.width : 0) * 100) / total);
    const colgroup = EQ.el('colgroup', '', table);
    let css = '';
    shares.forEach((share, i) => {
      EQ.el('col', '', colgroup).style.width = `${share}%`;
      css += `.eq-print th:nth-child(${i + 1}),.eq-print td:nth-child(${i + 1}){flex-basis:${share}%}`;
    });
    EQ.text(EQ.el('style', '', view), css);
    const head = EQ.el('tr', '', EQ.el('thead', '', table));
    for (const c of columns) EQ.text(EQ.el('th', '', head), c.title);
    const body = document.createDocumentFragment();
    for (const i of rows) {
      const row = store.row(i), tr = document.createElement('tr');
      for (let c = 0; c < columns.length; ++c) {
        const td = document.createElement('td');
        td.textContent = row[c] == null ? '' : String(row[c]);
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
    EQ.el('tbody', '', table).appendChild(body);
    document.body.classList.add('eq-printing');
    const observer = new MutationObserver(() => {
      if (!view.isConnected) { document.body.classList.remove('eq-printing'); observer.disconnect(); }
    });
    observer.observe(document.body, { childList: true });
    close.focus();
  }

  document.addEventListener('click', (e) => {
    const item = e.target && e.target.closest && e.target.closest('[data-action=print]');
    if (!item || item.closest('.eq-print')) return;
    e.stopPropagation();
    EQ.hideMenus();
    open();
  }, true);
})();
