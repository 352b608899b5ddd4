// The data grid, drawn by SlickGrid: only the rows in view exist in the page. The rows are kept as
// the UTF-8 bytes of the answer they came in (see readAnswer in 00-answer.js) and a row is decoded
// when it is drawn, so 100,000 records cost the page one pass over their bytes, not an object per
// cell. Rows carry data-key (the record key, column 0), cells data-field (the field name); every
// text is set as text, never as HTML.
//
// The grid's own state, in one place: `rows` (a RowStore: what the server sent, minus the rows it
// removed since, with the user's edits), `sel`/`selCount` (which rows are selected, by index),
// `anchor` (the row a Shift+click range starts from) and `current` (the key of the dataset's current
// row, marked by the indicator).
(function () {
  'use strict';
  const EQ = window.EQ;
  const shown = (v) => (v == null ? '' : String(v));
  const QUOTE = 0x22, BACKSLASH = 0x5c;

  const FNV_BASIS = 0x811c9dc5 | 0, FNV_PRIME = 16777619;
  // A hash of the bytes of an ASCII text; the same for a key's bytes in the rows.
  function hashAscii(text) {
    let h = FNV_BASIS;
    for (let k = 0; k < text.length; ++k) h = Math.imul(h ^ text.charCodeAt(k), FNV_PRIME);
    return h;
  }
  // Whether a key's bytes in the rows are its text as it is: printable ASCII, nothing escaped.
  const isPlain = (text) => /^[\x20-\x21\x23-\x5b\x5d-\x7e]*$/.test(text);
  const plainByte = (c) => c >= 0x20 && c < 0x7f && c !== QUOTE && c !== BACKSLASH;

  // The rows of one answer: row i is the JSON array at bytes[starts[i], ends[i]). Keys are read
  // from the bytes when asked for; finding rows by key compares the keys' bytes, so selecting,
  // removing or finding rows among 100,000 makes no string per row.
  class RowStore {
    constructor(bytes, starts, ends) {
      this.bytes = bytes;
      this.starts = starts;
      this.ends = ends;
      this.edited = new Map(); // index → row as edited in place
      this.cache = new Map(); // index → decoded row, for the rows drawn lately
      // Changes of one column of many rows at once, applied as rows are read: {col, value, mask}
      // with a 1 in mask for each row changed. 100,000 rows change without being read.
      this.patches = [];
    }
    get length() { return this.starts.length; }
    row(i) {
      let r = this.edited.get(i) || this.cache.get(i);
      if (!r) {
        r = EQ.parseBytes(this.bytes, this.starts[i], this.ends[i]);
        for (const p of this.patches) if (p.mask[i]) r[p.col] = p.value;
        if (this.cache.size > 4000) this.cache.clear();
        this.cache.set(i, r);
      }
      return r;
    }
    edit(i, row) { this.edited.set(i, row); }
    patch(col, value, mask) {
      for (const [i, row] of this.edited) if (mask[i]) row[col] = value;
      this.patches.push({ col, value, mask: mask.slice() });
      this.cache.clear();
    }
    // The patches for the same rows in another order or without some: `at[i]` is row i's new
    // place, or -1 when it is gone.
    movedPatches(at, n) {
      return this.patches.map((p) => {
        const mask = new Uint8Array(n);
        for (let i = 0; i < at.length; ++i) if (at[i] >= 0 && p.mask[i]) mask[at[i]] = 1;
        return { col: p.col, value: p.value, mask };
      });
    }
    // The key (column 0) of row i as the grid shows it: NULL as ''. A plain key is read straight
    // from its bytes.
    key(i) {
      if (this.edited.has(i)) return shown(this.edited.get(i)[0]);
      const b = this.bytes, at = this.starts[i] + 1;
      if (b[at] !== QUOTE) return '';
      let j = at + 1, c;
      while (plainByte((c = b[j]))) ++j;
      if (c === QUOTE) return String.fromCharCode.apply(null, b.subarray(at + 1, j));
      return shown(this.row(i)[0]);
    }
    // Which rows have one of `keys` (a Set of strings), as a mask with a 1 for each.
    match(keys) {
      const n = this.length, mask = new Uint8Array(n);
      if (!keys.size) return mask;
      // Rows with a plain key are told apart by a hash of its bytes, and only a row whose hash is
      // among the keys' is read to be sure; any other key is read and looked up.
      const hashes = new Set();
      for (const k of keys) if (isPlain(k)) hashes.add(hashAscii(k));
      const b = this.bytes, starts = this.starts, edits = this.edited.size > 0;
      for (let i = 0; i < n; ++i) {
        const at = starts[i] + 1;
        if (!edits && b[at] === QUOTE) {
          let h = FNV_BASIS, j = at + 1, c;
          while (plainByte((c = b[j]))) { h = Math.imul(h ^ c, FNV_PRIME); ++j; }
          if (c === QUOTE && !hashes.has(h)) continue;
        }
        if (keys.has(this.key(i))) mask[i] = 1;
      }
      return mask;
    }
    indexOf(key) { return key == null ? -1 : this.match(new Set([String(key)])).indexOf(1); }
    // The same rows without those whose keys are in `gone`; `keep(i, m)` hears of every kept row.
    without(gone, keep) {
      const mask = this.match(gone), n = this.length;
      const starts = new Uint32Array(n), ends = new Uint32Array(n);
      let m = 0;
      const edited = new Map();
      const at = this.patches.length ? new Int32Array(n).fill(-1) : null;
      for (let i = 0; i < n; ++i) {
        if (mask[i]) continue;
        starts[m] = this.starts[i];
        ends[m] = this.ends[i];
        if (this.edited.has(i)) edited.set(m, this.edited.get(i));
        if (at) at[i] = m;
        keep(i, m);
        ++m;
      }
      const next = new RowStore(this.bytes, starts.subarray(0, m), ends.subarray(0, m));
      next.edited = edited;
      if (at) next.patches = this.movedPatches(at, m);
      return next;
    }
  }
  const noRows = () => new RowStore(new Uint8Array(0), new Uint32Array(0), new Uint32Array(0));

  // In-place editor for free text. Only a changed text is written: leaving the editor with the
  // text it opened with (NULL opens as empty) writes nothing.
  function TextEditor(args) {
    const field = args.column.field;
    const input = EQ.el('input', 'eq-cell-editor', args.container);
    input.type = 'text';
    let before = '';
    // Leaving the editor by clicking elsewhere commits it, as Enter and Tab do.
    input.addEventListener('blur', () => setTimeout(() => {
      const lock = args.grid.getEditorLock();
      if (args.grid.getCellEditor && args.grid.getCellEditor() === this && lock.isActive()) lock.commitCurrentEdit();
    }, 0));
    this.loadValue = (item) => { before = shown(item[field]); input.value = before; input.select(); };
    this.serializeValue = () => input.value;
    this.applyValue = (item, value) => { item[field] = value; };
    this.isValueChanged = () => input.value !== before;
    this.validate = () => ({ valid: true, msg: null });
    this.focus = () => input.focus();
    this.destroy = () => input.remove();
    setTimeout(() => input.focus(), 0);
  }

  // In-place editor for a pick-only list. A value that is not in the list (imported, or added by
  // another session since the page was entered) or NULL is offered as the first, selected entry,
  // so opening and leaving the editor keeps it; only a different choice is written.
  function listEditor(values) {
    return function ListEditor(args) {
      const field = args.column.field;
      const select = EQ.el('select', 'eq-cell-editor', args.container);
      let opened = -1;
      let offered = values;
      this.loadValue = (item) => {
        const value = item[field];
        const at = value == null ? -1 : values.indexOf(String(value));
        offered = at < 0 ? [value, ...values] : values;
        select.textContent = '';
        for (const text of offered) EQ.el('option', '', select).textContent = shown(text);
        opened = at < 0 ? 0 : at;
        select.selectedIndex = opened;
      };
      this.serializeValue = () => offered[select.selectedIndex];
      this.applyValue = (item, value) => { item[field] = value; };
      this.isValueChanged = () => select.selectedIndex !== opened;
      this.validate = () => ({ valid: true, msg: null });
      this.focus = () => select.focus();
      this.destroy = () => select.remove();
      // A choice is written at once; leaving without one writes nothing.
      select.addEventListener('change', () => args.commitChanges());
      select.addEventListener('blur', () => setTimeout(() => {
        const lock = args.grid.getEditorLock();
        if (args.grid.getCellEditor() === this && lock.isActive()) lock.commitCurrentEdit();
      }, 0));
      setTimeout(() => select.focus(), 0);
    };
  }

  EQ.builders.grid = () => {
    const el = EQ.el('div');
    const holder = EQ.el('div', 'eq-grid-body', el);
    let options = [];
    let columnsJson = '';
    let fields = [];
    let rows = noRows();
    let sel = new Uint8Array(0);
    let selCount = 0;
    let anchor = -1;
    let current = null;
    let loadMask = '';
    let waitMask = null;
    let headerBox = null;
    let grid = null;
    const has = (o) => options.includes(o);
    const name = () => el.dataset.name;
    // What SlickGrid reads the rows through.
    const source = { getLength: () => rows.length, getItem: (i) => rows.row(i) };

    function select(keys) {
      sel = rows.match(keys);
      selCount = 0;
      if (keys.size) for (let i = 0; i < sel.length; ++i) selCount += sel[i];
    }
    function selectedKeys() {
      const keys = [];
      if (selCount) for (let i = 0; i < sel.length; ++i) if (sel[i]) keys.push(rows.key(i));
      return keys;
    }

    // Classes and boxes of the rows in view follow the selection and the current row.
    function paint() {
      for (const row of holder.querySelectorAll('.eq-row')) {
        const on = sel[Number(row.dataset.row)] === 1;
        const isCurrent = row.dataset.key === current;
        row.classList.toggle('eq-selected', on);
        row.classList.toggle('eq-current', isCurrent);
        const box = row.querySelector('input[data-role=select]');
        if (box) box.checked = on;
        const ind = row.querySelector('.eq-indicator');
        if (ind) ind.textContent = isCurrent ? '▶' : '';
      }
      if (headerBox) {
        headerBox.checked = rows.length > 0 && selCount === rows.length;
        headerBox.indeterminate = selCount > 0 && selCount < rows.length;
      }
    }

    function selectionChanged() {
      paint();
      EQ.markDirty(name());
    }

    function setSel(i, on) {
      if (sel[i] === (on ? 1 : 0)) return;
      sel[i] = on ? 1 : 0;
      selCount += on ? 1 : -1;
    }

    // A click on row `index`: toggles it, or with Shift selects the range from the last clicked row.
    function clickRow(index, shift) {
      if (index < 0 || index >= rows.length) return;
      if (!has('multiSelect')) {
        const was = sel[index] === 1;
        sel.fill(0);
        selCount = 0;
        setSel(index, !was);
      } else if (shift && anchor >= 0 && anchor < rows.length) {
        const [from, to] = anchor < index ? [anchor, index] : [index, anchor];
        for (let i = from; i <= to; ++i) setSel(i, true);
      } else {
        setSel(index, sel[index] !== 1);
      }
      anchor = index;
      selectionChanged();
    }

    function selectAll(on) {
      sel.fill(on ? 1 : 0);
      selCount = on ? rows.length : 0;
      anchor = -1;
      selectionChanged();
    }

    function columnDefs(cols) {
      const defs = [];
      if (has('indicator'))
        defs.push({
          id: '_ind', name: '', field: '_ind', width: 18, minWidth: 18, maxWidth: 18, resizable: false,
          cssClass: 'eq-indicator', formatter: (r, c, v, col, item) => (shown(item[0]) === current ? '▶' : ''),
        });
      if (has('checkSelect'))
        defs.push({
          id: '_sel', name: '', field: '_sel', width: 30, minWidth: 30, maxWidth: 30, resizable: false,
          cssClass: 'eq-check', headerCssClass: 'eq-check',
          formatter: (r, c, v, col, item) => {
            const box = document.createElement('input');
            box.type = 'checkbox';
            box.tabIndex = -1;
            box.dataset.role = 'select';
            box.checked = sel[r] === 1;
            return box;
          },
        });
      cols.forEach((c, i) => {
        const def = {
          id: 'c' + i, name: shown(c.title), field: i, width: c.width, minWidth: 20,
          resizable: has('columnResize'), cellAttrs: { 'data-field': shown(c.field) },
          // The full text on hover: narrow columns cut long names short.
          formatter: (r, col, v) => ({ text: shown(v), toolTip: shown(v) }),
        };
        if (c.editor && has('editing'))
          def.editor = c.editor.kind === 'list' ? listEditor((c.editor.values || []).map(String)) : TextEditor;
        defs.push(def);
      });
      fields = cols.map((c) => shown(c.field));
      return defs;
    }

    function create() {
      grid = new Slick.Grid(holder, source, [], {
        enableHtmlRendering: false,
        editable: has('editing'),
        autoEdit: false,
        asyncEditorLoading: false,
        enableCellNavigation: true,
        enableColumnReorder: false,
        forceFitColumns: el.dataset.fit === '1',
        showColumnHeader: has('titles'),
        rowHeight: 24,
        headerRowHeight: 24,
        enableTextSelectionOnCells: false,
      });
      // Each row element is made here, so each gets its key and state as it is drawn.
      // Patched internal of SlickGrid 5.20.2: renderRows() calls this.appendRowHtml(divArrayL,
      // divArrayR, row, range, dataLength), which pushes the row's element onto divArrayL. An
      // upgrade must re-check both (tests/js/slickgrid.test.mjs does).
      const appendRow = grid.appendRowHtml.bind(grid);
      grid.appendRowHtml = (left, right, index, range, length) => {
        appendRow(left, right, index, range, length);
        const div = left[left.length - 1];
        if (!div || index >= rows.length) return;
        const key = shown(rows.row(index)[0]);
        div.dataset.key = key;
        div.classList.add('eq-row');
        if (sel[index] === 1) div.classList.add('eq-selected');
        if (key === current) div.classList.add('eq-current');
      };
      grid.onHeaderCellRendered.subscribe((e, args) => {
        const node = args.node;
        if (args.column.id === '_sel') {
          const text = node.querySelector('.slick-column-name') || node;
          text.textContent = '';
          headerBox = EQ.el('input', '', text);
          headerBox.type = 'checkbox';
          headerBox.dataset.role = 'select-all';
          headerBox.title = '全选';
          headerBox.addEventListener('click', (ev) => { ev.stopPropagation(); selectAll(headerBox.checked); });
          paint();
        } else if (typeof args.column.field === 'number') {
          node.dataset.column = fields[args.column.field] ?? '';
        }
      });
      grid.onClick.subscribe((e, args) => {
        const target = e.target || (e.getNativeEvent && e.getNativeEvent().target);
        const shift = !!(e.shiftKey ?? (e.getNativeEvent && e.getNativeEvent().shiftKey));
        const col = grid.getColumns()[args.cell];
        const onBox = target && target.dataset && target.dataset.role === 'select';
        if (onBox || (has('rowSelect') && col && col.id !== '_ind')) {
          if (onBox) e.stopImmediatePropagation?.();
          clickRow(args.row, shift);
        }
      });
      // Moving to a cell brings its row into view, never its column: the grid stays where the user
      // scrolled it sideways. Patched internal of SlickGrid 5.20.2: scrollCellIntoView() and
      // scrollColumnIntoView() scroll sideways only through this.internalScrollColumnIntoView(left,
      // right). An upgrade must re-check it (tests/js/slickgrid.test.mjs does).
      grid.internalScrollColumnIntoView = () => {};
      // Focusing an editor scrolls a cell that sticks out into view sideways; put the grid back where
      // the user had it once the editor has gone, so a narrow grid does not stay shifted with its key
      // column out of sight. The cell takes the focus on the first click of a double-click, and the
      // browser scrolls it into view then: so the position is taken when that first button press
      // goes down.
      let scrollLeftBeforeEdit = null;
      let scrollLeftAtPress = null;
      const viewportEl = () => holder.querySelector('.slick-viewport');
      holder.addEventListener('mousedown', (e) => { if (e.detail <= 1) scrollLeftAtPress = viewportEl().scrollLeft; }, true);
      holder.addEventListener('keydown', () => { scrollLeftAtPress = null; }, true);
      grid.onBeforeEditCell.subscribe(() => { scrollLeftBeforeEdit = scrollLeftAtPress ?? viewportEl().scrollLeft; });
      grid.onBeforeCellEditorDestroy.subscribe(() => {
        const left = scrollLeftBeforeEdit;
        scrollLeftBeforeEdit = null;
        if (left !== null) setTimeout(() => { viewportEl().scrollLeft = left; }, 0);
      });
      grid.onCellChange.subscribe((e, args) => {
        const field = args.column.field;
        if (typeof field !== 'number') return;
        rows.edit(args.row, args.item);
        EQ.send({
          type: 'setCellValue', control: name(), key: shown(args.item[0]), col: field, value: shown(args.item[field]),
        });
      });
      grid.onContextMenu.subscribe((e) => {
        const ev = e.getNativeEvent ? e.getNativeEvent() : e;
        ev.preventDefault();
        const cell = grid.getCellFromEvent(ev);
        if (!cell || cell.row >= rows.length) return;
        const field = grid.getColumns()[cell.cell].field;
        const r = el.getBoundingClientRect();
        EQ.send({
          type: 'cellContextClick', control: name(), key: rows.key(cell.row),
          col: typeof field === 'number' ? field : 0,
          x: Math.round(ev.clientX - r.left), y: Math.round(ev.clientY - r.top),
        });
      });
      // The grid follows its box: the form fills the window and grids aligned to it follow.
      new ResizeObserver(() => { if (el.offsetWidth) grid.resizeCanvas(); }).observe(el);
    }

    function scrollToCurrent() {
      const i = rows.indexOf(current);
      if (i >= 0) grid.scrollRowIntoView(i, false);
    }

    const ctl = {
      el,
      colorTarget: null,
      value: () => ({ selected: selectedKeys() }),
      update(p) {
        if ('options' in p) {
          options = p.options || [];
          el.classList.toggle('eq-no-collines', !has('colLines'));
          el.classList.toggle('eq-no-rowlines', !has('rowLines'));
          el.classList.toggle('eq-no-selected-shade', has('dontShowSelected'));
        }
        if ('forceFit' in p) el.dataset.fit = p.forceFit ? '1' : '0';
        if ('loadMask' in p) loadMask = shown(p.loadMask);
        if (!grid) create();
        if ('options' in p || 'forceFit' in p) {
          grid.setOptions({ editable: has('editing'), forceFitColumns: el.dataset.fit === '1', showColumnHeader: has('titles') });
        }
        if ('columns' in p) {
          const text = JSON.stringify(p.columns);
          if (text !== columnsJson) {
            columnsJson = text;
            headerBox = null;
            grid.setColumns(columnDefs(p.columns || []));
          }
        }
        if ('selected' in p) {
          select(new Set((p.selected || []).map(String)));
          if (!selCount) anchor = -1;
          paint();
        }
        if ('current' in p) {
          current = p.current == null ? null : String(p.current);
          paint();
          scrollToCurrent();
        }
      },
      // The server's rows: all of them (a new result starts at the top without a selection; a
      // refresh keeps both), or the keys of rows it deleted.
      setRows(payload) {
        if (Array.isArray(payload.rows)) {
          // Rows that came parsed (an answer read the slow way): held like any others.
          const text = JSON.stringify(payload.keepView ? { keepView: true, rows: payload.rows } : { rows: payload.rows });
          payload = EQ.locateRows(new TextEncoder().encode(text));
        }
        if (payload.starts) {
          const keep = payload.keepView ? new Set(selectedKeys()) : new Set();
          rows = new RowStore(payload.bytes, payload.starts, payload.ends);
          select(keep);
          if (!payload.keepView) anchor = -1;
          if (grid.getEditorLock().isActive()) grid.getEditorLock().cancelCurrentEdit();
          const left = holder.querySelector('.slick-viewport').scrollLeft;
          grid.setData(source, !payload.keepView);
          grid.render();
          if (payload.keepView) holder.querySelector('.slick-viewport').scrollLeft = left;
          else scrollToCurrent();
        } else if (payload.remove) {
          const gone = new Set(payload.remove.map(String));
          const before = sel;
          sel = new Uint8Array(rows.length - 0);
          selCount = 0;
          rows = rows.without(gone, (from, to) => { if (before[from]) { sel[to] = 1; ++selCount; } });
          sel = sel.subarray(0, rows.length);
          anchor = -1;
          grid.setData(source, false);
          grid.render();
        }
        paint();
      },
      // While a request is out whose answer may carry this grid's rows: the load mask, unless a
      // screen mask already covers the grid.
      wait(on) {
        if (on && !waitMask && loadMask && el.offsetParent && !EQ.isScreenMasked(name())) {
          waitMask = EQ.el('div', 'eq-mask eq-load-mask', el);
          waitMask.dataset.role = 'mask';
          EQ.text(EQ.el('span', '', waitMask), loadMask);
        } else if (!on && waitMask) {
          waitMask.remove();
          waitMask = null;
        }
      },
      // For tests and the benchmark: the rows held and the selection, without reading the page.
      state: () => ({ rows: rows.length, selected: selCount }),
      // For the page's own views of the rows (sorting, printing, changing many at once): the rows
      // held, in their order, the selection by row, the SlickGrid, and the same rows in a new order
      // (old row indices in their new places), selection and edits going with their rows.
      rowStore: () => rows,
      // Column col of every selected row now holds value (the server changed them all).
      patchSelected(col, value) {
        if (!selCount) return;
        rows.patch(col, value, sel);
        grid.invalidate();
      },
      selection: () => sel,
      slick: () => grid,
      reorder(order) {
        const n = order.length, starts = new Uint32Array(n), ends = new Uint32Array(n), moved = new Uint8Array(n);
        const edited = new Map(), at = new Int32Array(rows.length).fill(-1);
        for (let k = 0; k < n; ++k) {
          const i = order[k];
          starts[k] = rows.starts[i];
          ends[k] = rows.ends[i];
          moved[k] = sel[i];
          at[i] = k;
          if (rows.edited.has(i)) edited.set(k, rows.edited.get(i));
        }
        const patches = rows.movedPatches(at, n);
        rows = new RowStore(rows.bytes, starts, ends);
        rows.edited = edited;
        rows.patches = patches;
        sel = moved;
        anchor = -1;
        if (grid.getEditorLock().isActive()) grid.getEditorLock().cancelCurrentEdit();
        grid.setData(source, false);
        grid.render();
        paint();
      },
      rowBytes: () => rows.bytes.buffer.byteLength,
    };
    return ctl;
  };
})();
