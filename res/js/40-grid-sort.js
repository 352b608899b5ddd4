// Sorting a grid's rows in the page: a click on a column title sorts the rows shown by that column,
// a second click the other way round, a third puts them back in key order. The server's result,
// its order and the export stay as they are; only the page's order of the rows it holds changes.
// Numbers sort as numbers (the key always; another column when every value in it is a number),
// everything else by the browser's Chinese collation (pinyin). Ties keep key order.
//
// 100,000 rows: a column's texts are read straight from the bytes the rows are kept in, each
// different text is compared with the collator once (sorting the distinct texts), and the rows
// are then ordered by the rank of their text, which is a comparison of two numbers.
(function () {
  'use strict';
  const EQ = window.EQ;
  const B = EQ.builders;
  const QUOTE = 0x22, BACKSLASH = 0x5c, COMMA = 0x2c, CLOSE = 0x5d;
  const utf8 = new TextDecoder();
  const collator = new Intl.Collator('zh-CN');

  // The index just past the JSON value (a string, null or number) that starts at j.
  function skipValue(b, j) {
    if (b[j] === QUOTE) {
      let k = j + 1;
      while (b[k] !== QUOTE) k += b[k] === BACKSLASH ? 2 : 1;
      return k + 1;
    }
    while (b[j] !== COMMA && b[j] !== CLOSE) ++j;
    return j;
  }

  // The texts of column `col` of every row held, in row order; NULL reads as ''.
  function columnTexts(store, col) {
    const n = store.length, out = new Array(n), b = store.bytes;
    for (let i = 0; i < n; ++i) {
      const edited = store.edited.get(i);
      if (edited) {
        out[i] = edited[col] == null ? '' : String(edited[col]);
        continue;
      }
      let j = store.starts[i] + 1;
      for (let f = 0; f < col; ++f) j = skipValue(b, j) + 1;
      if (b[j] !== QUOTE) {
        out[i] = '';
        continue;
      }
      const end = skipValue(b, j);
      let plain = true;
      for (let k = j + 1; k < end - 1; ++k) if (b[k] === BACKSLASH) { plain = false; break; }
      out[i] = plain ? utf8.decode(b.subarray(j + 1, end - 1)) : JSON.parse(utf8.decode(b.subarray(j, end)));
    }
    // Edited rows carry their patches already.
    for (const p of store.patches || []) {
      if (p.col !== col) continue;
      for (let i = 0; i < n; ++i) if (p.mask[i] && !store.edited.has(i)) out[i] = p.value == null ? '' : String(p.value);
    }
    return out;
  }
  EQ.columnTexts = columnTexts;

  const asNumber = (text) => {
    const t = text.trim();
    return t === '' ? NaN : Number(t);
  };

  // One number per row to order by: the value itself for a column of numbers (blanks first), else
  // the rank of the text among the column's distinct texts.
  function sortValues(store, col) {
    const texts = columnTexts(store, col), n = texts.length, values = new Float64Array(n);
    let numeric = true;
    for (let i = 0; i < n && numeric; ++i) {
      if (texts[i].trim() === '') { values[i] = -Infinity; continue; }
      const v = asNumber(texts[i]);
      if (Number.isFinite(v)) values[i] = v;
      else numeric = false;
    }
    if (numeric) return values;
    const ranks = new Map();
    for (const t of texts) ranks.set(t, 0);
    const distinct = [...ranks.keys()].sort(collator.compare);
    for (let r = 0; r < distinct.length; ++r) ranks.set(distinct[r], r);
    for (let i = 0; i < n; ++i) values[i] = ranks.get(texts[i]);
    return values;
  }

  function keyValues(store) {
    const texts = columnTexts(store, 0), keys = new Float64Array(texts.length);
    for (let i = 0; i < texts.length; ++i) {
      const v = asNumber(texts[i]);
      keys[i] = Number.isFinite(v) ? v : Infinity;
    }
    return keys;
  }

  // The order of the rows held by column `col` (direction 1 or -1), or key order for direction 0.
  function orderOf(store, col, direction) {
    const keys = keyValues(store);
    const values = direction ? sortValues(store, col) : keys;
    const order = new Uint32Array(store.length);
    for (let i = 0; i < order.length; ++i) order[i] = i;
    const d = direction || 1;
    order.sort((a, b) => {
      const x = values[a], y = values[b];
      if (x !== y) return x < y ? -d : d;
      return keys[a] - keys[b];
    });
    return order;
  }
  EQ.sortOrder = orderOf;

  const grid = B.grid;
  B.grid = (desc) => {
    const ctl = grid(desc);
    let sortable = false;
    let hooked = false;
    let field = null; // the column sorted by (its field index), or null for key order
    let direction = 0;

    function headerNodes() {
      return [...ctl.el.querySelectorAll('.slick-header-column')];
    }
    function showDirection() {
      const columns = ctl.slick().getColumns();
      headerNodes().forEach((node, i) => {
        const on = direction && columns[i] && columns[i].field === field;
        if (on) node.setAttribute('aria-sort', direction > 0 ? 'ascending' : 'descending');
        else node.removeAttribute('aria-sort');
      });
    }
    function apply() {
      ctl.reorder(orderOf(ctl.rowStore(), field ?? 0, direction));
      showDirection();
    }
    ctl.sortBy = (col, dir) => {
      field = dir ? col : null;
      direction = dir;
      apply();
    };

    function hook() {
      const slick = ctl.slick && ctl.slick();
      if (hooked || !slick) return;
      hooked = true;
      slick.onHeaderClick.subscribe((e, args) => {
        const ev = e.getNativeEvent ? e.getNativeEvent() : e;
        const target = ev && ev.target;
        if (!sortable || !args.column || typeof args.column.field !== 'number') return;
        if (target && target.closest && target.closest('.slick-resizable-handle, input')) return;
        const col = args.column.field;
        // Ascending, descending, key order.
        const next = field !== col ? 1 : direction === 1 ? -1 : 0;
        ctl.sortBy(col, next);
      });
      // Titles are drawn again when the columns change: the marker goes with them.
      slick.onHeaderCellRendered.subscribe(() => setTimeout(showDirection, 0));
    }

    const update = ctl.update;
    ctl.update = function (p) {
      update.call(this, p);
      if ('countLine' in p) {
        sortable = !!p.countLine;
        ctl.el.classList.toggle('eq-sortable', sortable);
      }
      hook();
    };
    const setRows = ctl.setRows;
    ctl.setRows = function (payload) {
      const done = setRows.call(this, payload);
      return Promise.resolve(done).then(() => {
        // A new result comes in key order, as the server sends it; rows sent again for the same
        // result keep the order the user chose.
        if (payload.keepView && direction) apply();
        else if (!payload.remove && !payload.keepView) {
          field = null;
          direction = 0;
          showDirection();
        }
      });
    };
    return ctl;
  };
})();
