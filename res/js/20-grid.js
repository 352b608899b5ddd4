// The data grid, drawn by SlickGrid: only the rows in view exist in the page, and the rows are kept
// as the arrays the server sent (no object per row), so 100,000 records take little more memory
// than their text. Rows carry data-key (the record key, column 0), cells data-field (the field
// name); every text is set as text, never as HTML.
//
// The grid's own state, in one place: `rows` (what the server sent, minus the rows it removed
// since), `selected` (the keys of the selected rows), `anchor` (the row a Shift+click range starts
// from) and `current` (the key of the dataset's current row, marked by the indicator).
(function () {
  'use strict';
  const EQ = window.EQ;
  const keyOf = (row) => (row[0] == null ? '' : String(row[0]));
  const shown = (v) => (v == null ? '' : String(v));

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
    let rows = [];
    const selected = new Set();
    let anchor = -1;
    let current = null;
    let loadMask = '';
    let waitMask = null;
    let headerBox = null;
    let grid = null;
    const has = (o) => options.includes(o);
    const name = () => el.dataset.name;
    const indexOfKey = (key) => (key == null ? -1 : rows.findIndex((r) => keyOf(r) === String(key)));

    // Classes and boxes of the rows in view follow the selection and the current row.
    function paint() {
      for (const row of holder.querySelectorAll('.eq-row')) {
        const key = row.dataset.key;
        const on = selected.has(key);
        row.classList.toggle('eq-selected', on);
        row.classList.toggle('eq-current', key === current);
        const box = row.querySelector('input[data-role=select]');
        if (box) box.checked = on;
        const ind = row.querySelector('.eq-indicator');
        if (ind) ind.textContent = key === current ? '▶' : '';
      }
      if (headerBox) {
        headerBox.checked = rows.length > 0 && selected.size === rows.length;
        headerBox.indeterminate = selected.size > 0 && selected.size < rows.length;
      }
    }

    function selectionChanged() {
      paint();
      EQ.markDirty(name());
    }

    // A click on row `index`: toggles it, or with Shift selects the range from the last clicked row.
    function clickRow(index, shift) {
      if (index < 0 || index >= rows.length) return;
      const key = keyOf(rows[index]);
      if (!has('multiSelect')) {
        const was = selected.has(key);
        selected.clear();
        if (!was) selected.add(key);
      } else if (shift && anchor >= 0 && anchor < rows.length) {
        const [from, to] = anchor < index ? [anchor, index] : [index, anchor];
        for (let i = from; i <= to; ++i) selected.add(keyOf(rows[i]));
      } else if (selected.has(key)) {
        selected.delete(key);
      } else {
        selected.add(key);
      }
      anchor = index;
      selectionChanged();
    }

    function selectAll(on) {
      selected.clear();
      if (on) for (const r of rows) selected.add(keyOf(r));
      anchor = -1;
      selectionChanged();
    }

    function columnDefs(cols) {
      const defs = [];
      if (has('indicator'))
        defs.push({
          id: '_ind', name: '', field: '_ind', width: 18, minWidth: 18, maxWidth: 18, resizable: false,
          cssClass: 'eq-indicator', formatter: (r, c, v, col, item) => (keyOf(item) === current ? '▶' : ''),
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
            box.checked = selected.has(keyOf(item));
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
      grid = new Slick.Grid(holder, rows, [], {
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
      const appendRow = grid.appendRowHtml.bind(grid);
      grid.appendRowHtml = (left, right, index, range, length) => {
        appendRow(left, right, index, range, length);
        const div = left[left.length - 1];
        const row = rows[index];
        if (!div || !row) return;
        const key = keyOf(row);
        div.dataset.key = key;
        div.classList.add('eq-row');
        if (selected.has(key)) div.classList.add('eq-selected');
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
      // Focusing an editor scrolls a cell that sticks out into view sideways; put the grid back where
      // the user had it once the editor has gone, so a narrow grid does not stay shifted with its key
      // column out of sight.
      // Moving to a cell brings its row into view, never its column: the grid stays where the user
      // scrolled it sideways.
      grid.internalScrollColumnIntoView = () => {};
      // The cell takes the focus on the first click of a double-click, and the browser scrolls it
      // into view then: so the position is taken when that first button press goes down.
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
        EQ.send({
          type: 'setCellValue', control: name(), key: keyOf(args.item), col: field, value: shown(args.item[field]),
        });
      });
      grid.onContextMenu.subscribe((e) => {
        const ev = e.getNativeEvent ? e.getNativeEvent() : e;
        ev.preventDefault();
        const cell = grid.getCellFromEvent(ev);
        if (!cell || !rows[cell.row]) return;
        const field = grid.getColumns()[cell.cell].field;
        const r = el.getBoundingClientRect();
        EQ.send({
          type: 'cellContextClick', control: name(), key: keyOf(rows[cell.row]),
          col: typeof field === 'number' ? field : 0,
          x: Math.round(ev.clientX - r.left), y: Math.round(ev.clientY - r.top),
        });
      });
      // The grid follows its box: the form fills the window and grids aligned to it follow.
      new ResizeObserver(() => { if (el.offsetWidth) grid.resizeCanvas(); }).observe(el);
    }

    function scrollToCurrent() {
      const i = indexOfKey(current);
      if (i >= 0) grid.scrollRowIntoView(i, false);
    }

    const ctl = {
      el,
      colorTarget: null,
      value: () => ({ selected: Array.from(selected) }),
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
          selected.clear();
          for (const k of p.selected || []) selected.add(String(k));
          if (!selected.size) anchor = -1;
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
        if (payload.rows) {
          rows = payload.rows;
          if (payload.keepView) {
            const keys = new Set(rows.map(keyOf));
            for (const k of selected) if (!keys.has(k)) selected.delete(k);
          } else {
            selected.clear();
            anchor = -1;
          }
          if (grid.getEditorLock().isActive()) grid.getEditorLock().cancelCurrentEdit();
          const left = holder.querySelector('.slick-viewport').scrollLeft;
          grid.setData(rows, !payload.keepView);
          grid.render();
          if (payload.keepView) holder.querySelector('.slick-viewport').scrollLeft = left;
          if (!payload.keepView) scrollToCurrent();
        } else if (payload.remove) {
          const gone = new Set(payload.remove.map(String));
          rows = rows.filter((r) => !gone.has(keyOf(r)));
          for (const k of gone) selected.delete(k);
          anchor = -1;
          grid.setData(rows, false);
          grid.render();
        }
        paint();
      },
      // While a request is out whose answer may carry this grid's rows: the load mask, unless a
      // screen mask already covers the grid.
      wait(on) {
        if (on && !waitMask && loadMask && el.offsetParent && !EQ.screenMasked.has(name())) {
          waitMask = EQ.el('div', 'eq-mask eq-load-mask', el);
          waitMask.dataset.role = 'mask';
          EQ.text(EQ.el('span', '', waitMask), loadMask);
        } else if (!on && waitMask) {
          waitMask.remove();
          waitMask = null;
        }
      },
      // For tests and the benchmark: the rows held and the selection, without reading the page.
      state: () => ({ rows: rows.length, selected: selected.size }),
    };
    return ctl;
  };
})();
