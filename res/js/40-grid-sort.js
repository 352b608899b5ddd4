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

  // A cell's text from its UTF-8 bytes. Cells are short, and a call into the browser's decoder for
  // each of 100,000 of them costs several times what decoding the few bytes here does.
  function decode(b, from, to) {
    if (to - from > 64) return utf8.decode(b.subarray(from, to));
    let s = '';
    for (let k = from; k < to; ) {
      const c = b[k];
      if (c < 0x80) {
        s += String.fromCharCode(c);
        k += 1;
      } else if (c < 0xe0) {
        s += String.fromCharCode(((c & 0x1f) << 6) | (b[k + 1] & 0x3f));
        k += 2;
      } else if (c < 0xf0) {
        s += String.fromCharCode(((c & 0x0f) << 12) | ((b[k + 1] & 0x3f) << 6) | (b[k + 2] & 0x3f));
        k += 3;
      } else {
        s += String.fromCodePoint(((c & 0x07) << 18) | ((b[k + 1] & 0x3f) << 12) | ((b[k + 2] & 0x3f) << 6) | (b[k + 3] & 0x3f));
        k += 4;
      }
    }
    return s;
  }

  function sameBytes(b, from1, to1, from2, to2) {
    if (to1 - from1 !== to2 - from2) return false;
    for (let k = 0; k < to1 - from1; ++k) if (b[from1 + k] !== b[from2 + k]) return false;
    return true;
  }

  // The distinct texts of column `col` and, for every row held, the index of its text among them
  // (NULL reads as ''). Cells are told apart by their bytes, hashed, so each different text is
  // decoded once: a column of suppliers holds a few hundred texts in 100,000 rows.
  function distinctTexts(store, col) {
    const n = store.length, b = store.bytes, ids = new Uint32Array(n), texts = [], byText = new Map();
    const byHash = new Map(); // hash of a cell's bytes → [{from, to, id}] of the cells seen with it
    const idOf = (text) => {
      let id = byText.get(text);
      if (id === undefined) {
        id = texts.length;
        texts.push(text);
        byText.set(text, id);
      }
      return id;
    };
    for (let i = 0; i < n; ++i) {
      const edited = store.edited.get(i);
      if (edited) {
        ids[i] = idOf(edited[col] == null ? '' : String(edited[col]));
        continue;
      }
      let j = store.starts[i] + 1;
      for (let f = 0; f < col; ++f) j = skipValue(b, j) + 1;
      if (b[j] !== QUOTE) {
        ids[i] = idOf('');
        continue;
      }
      const end = skipValue(b, j), from = j + 1, to = end - 1;
      let hash = 2166136261, plain = true;
      for (let k = from; k < to; ++k) {
        if (b[k] === BACKSLASH) plain = false;
        hash = Math.imul(hash ^ b[k], 16777619);
      }
      if (!plain) {
        ids[i] = idOf(JSON.parse(utf8.decode(b.subarray(j, end))));
        continue;
      }
      let seen = byHash.get(hash), id = -1;
      if (seen) for (const cell of seen) if (sameBytes(b, cell.from, cell.to, from, to)) { id = cell.id; break; }
      if (id < 0) {
        id = idOf(decode(b, from, to));
        if (!seen) byHash.set(hash, (seen = []));
        seen.push({ from, to, id });
      }
      ids[i] = id;
    }
    // Edited rows carry their patches already.
    for (const p of store.patches || []) {
      if (p.col !== col) continue;
      const id = idOf(p.value == null ? '' : String(p.value));
      for (let i = 0; i < n; ++i) if (p.mask[i] && !store.edited.has(i)) ids[i] = id;
    }
    return { ids, texts };
  }

  // The texts of column `col` of every row held, in row order; NULL reads as ''.
  function columnTexts(store, col) {
    const { ids, texts } = distinctTexts(store, col);
    return Array.from(ids, (id) => texts[id]);
  }
  EQ.columnTexts = columnTexts;

  const asNumber = (text) => {
    const t = text.trim();
    return t === '' ? NaN : Number(t);
  };

  // One number per row to order by: the value itself for a column of numbers (blanks first), else
  // the rank of the text among the column's distinct texts.
  function sortValues(store, col) {
    const { ids, texts } = distinctTexts(store, col), per = new Float64Array(texts.length);
    let numeric = true;
    for (let t = 0; t < texts.length && numeric; ++t) {
      if (texts[t].trim() === '') { per[t] = -Infinity; continue; }
      const v = asNumber(texts[t]);
      if (Number.isFinite(v)) per[t] = v;
      else numeric = false;
    }
    if (!numeric) {
      const ranked = texts.map((text, t) => t).sort((x, y) => collator.compare(texts[x], texts[y]));
      ranked.forEach((t, rank) => (per[t] = rank));
    }
    return Float64Array.from(ids, (id) => per[id]);
  }

  // Each row's key as a number (a key that is no number goes last). Keys are whole numbers, read
  // from their digits without making a text of them.
  function keyValues(store) {
    const n = store.length, keys = new Float64Array(n), b = store.bytes;
    for (let i = 0; i < n; ++i) {
      const edited = store.edited.get(i);
      let v = NaN;
      if (edited) {
        v = asNumber(edited[0] == null ? '' : String(edited[0]));
      } else {
        const j = store.starts[i] + 1;
        if (b[j] === QUOTE) {
          let k = j + 1, x = 0;
          while (b[k] >= 0x30 && b[k] <= 0x39 && k - j <= 15) x = x * 10 + (b[k++] - 0x30);
          v = b[k] === QUOTE && k > j + 1 ? x : asNumber(JSON.parse(utf8.decode(b.subarray(j, skipValue(b, j)))));
        }
      }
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
    let waiting = null; // a column clicked while the rows were arriving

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
        // Rows still arriving are added in the server's order: the sort waits for all of them.
        if (ctl.isArriving()) { waiting = col; return; }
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
        // A title clicked while these rows arrived sorts them now.
        if (waiting !== null && !ctl.isArriving()) {
          const col = waiting;
          waiting = null;
          ctl.sortBy(col, 1);
        }
      });
    };
    // Rows that did not come whole are not sorted either.
    const dropArriving = ctl.dropArriving;
    ctl.dropArriving = function () {
      waiting = null;
      return dropArriving.call(this);
    };
    return ctl;
  };
})();
