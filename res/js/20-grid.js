// The data grid, drawn by SlickGrid: only the rows in view exist in the page. The rows are kept as
// the UTF-8 bytes of the answer they came in (a RowStore, 15-grid-rows.js) and a row is decoded
// when it is drawn, so 100,000 records cost the page one pass over their bytes, not an object per
// cell. Rows carry data-key (the record key, column 0), cells data-field (the field name); every
// text is set as text, never as HTML.
//
// The grid's own state, in one place (a GridControl): `rows` (what the server sent, minus the rows
// it removed since, with the user's edits), `selection` (a Selection, 16-grid-selection.js: which
// rows are selected, by index, and the anchor of a Shift+click range) and `current` (the key of the
// current row, marked by the indicator: the server's current record, or the row the user last
// clicked or moved to). The server learns the selection with the next request (the grid's value);
// the events that act on a row name it by key.
(function () {
  'use strict';
  const EQ = window.EQ;
  const { RowStore, Selection, TextEditor, listEditor, shown } = EQ.grid;

  // The next control outside `box` that Tab (or Shift+Tab) would reach, in the page's order.
  function focusOutside(box, backwards) {
    const all = [...document.querySelectorAll('input, select, button, [tabindex]')].filter((e) =>
      e.tabIndex >= 0 && !e.disabled && e.getClientRects().length > 0 && !box.contains(e));
    const after = all.filter((e) => box.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_FOLLOWING);
    const before = all.filter((e) => box.compareDocumentPosition(e) & Node.DOCUMENT_POSITION_PRECEDING);
    const next = backwards ? before[before.length - 1] || after[after.length - 1] : after[0] || before[0];
    if (next) next.focus();
  }

  class GridControl {
    constructor() {
      this.el = EQ.el('div');
      this.holder = EQ.el('div', 'eq-grid-body', this.el);
      this.colorTarget = null;
      this.options = [];
      this.columnsJson = '';
      this.fields = [];
      this.rows = RowStore.empty();
      this.selection = new Selection();
      this.current = null;
      this.loadMask = '';
      this.waitMask = null;
      this.headerBox = null;
      this.grid = null;
      this.beforeEdit = null; // the value of the cell being edited, as it was
      // While a new result's rows are shown as they arrive: what the grid showed before, what the
      // user did meanwhile, and what the answer's main part said of the selection and the current
      // row (see arriving).
      this.early = null;
      this.countPending = false; // rows added while an editor was open, not yet counted by SlickGrid
      this.held = null; // the last rows answer with a token, as it came (see setRows)
      // What SlickGrid reads the rows through.
      this.source = { getLength: () => this.rows.length, getItem: (i) => this.rows.row(i) };
    }
    has(option) { return this.options.includes(option); }
    get gridName() { return this.el.dataset.name; }
    get viewport() { return this.holder.querySelector('.slick-viewport'); }

    // --- the selection and the current row --------------------------------------------------------
    selectKeys(keys) {
      this.selection = new Selection(this.rows.match(keys), this.has('multiSelect'));
    }
    selectedKeys() {
      const keys = [];
      for (const i of this.selection.indices()) keys.push(this.rows.key(i));
      return keys;
    }
    // Classes and boxes of the rows in view follow the selection and the current row.
    paint() {
      const sel = this.selection;
      for (const row of this.holder.querySelectorAll('.eq-row')) {
        const on = sel.has(Number(row.dataset.row));
        const isCurrent = row.dataset.key === this.current;
        row.classList.toggle('eq-selected', on);
        row.classList.toggle('eq-current', isCurrent);
        row.setAttribute('aria-selected', on ? 'true' : 'false');
        const box = row.querySelector('input[data-role=select]');
        if (box) box.checked = on;
        const ind = row.querySelector('.eq-indicator');
        if (ind) ind.textContent = isCurrent ? '▶' : '';
      }
      if (this.headerBox) {
        this.headerBox.checked = this.rows.length > 0 && sel.count === this.rows.length;
        this.headerBox.indeterminate = sel.count > 0 && sel.count < this.rows.length;
      }
    }
    selectionChanged() {
      this.paint();
      EQ.markDirty(this.gridName);
    }
    // A user's gesture on the selection: `change(selection)` returns whether it applied.
    select(change) {
      if (!change(this.selection)) return;
      if (this.early) this.early.userSelected = true;
      this.selectionChanged();
    }
    // The row the user is on: the active cell's, else the current record's; -1 when none.
    currentIndex() {
      const active = this.grid.getActiveCell();
      if (active && active.row < this.rows.length) return active.row;
      return this.rows.indexOf(this.current);
    }
    makeCurrent(index) {
      if (index < 0 || index >= this.rows.length) return;
      if (this.early) this.early.userCurrent = true;
      this.current = this.rows.key(index);
      this.paint();
    }

    // --- columns ----------------------------------------------------------------------------------
    columnDefs(cols) {
      const defs = [];
      if (this.has('indicator'))
        defs.push({
          id: '_ind', name: '', field: '_ind', width: 18, minWidth: 18, maxWidth: 18, resizable: false,
          cssClass: 'eq-indicator', formatter: (r, c, v, col, item) => (shown(item[0]) === this.current ? '▶' : ''),
        });
      if (this.has('checkSelect'))
        defs.push({
          id: '_sel', name: '', field: '_sel', width: 30, minWidth: 30, maxWidth: 30, resizable: false,
          cssClass: 'eq-check', headerCssClass: 'eq-check',
          formatter: (r) => {
            const box = document.createElement('input');
            box.type = 'checkbox';
            box.tabIndex = -1;
            box.dataset.role = 'select';
            box.setAttribute('aria-label', '选择');
            box.checked = this.selection.has(r);
            return box;
          },
        });
      cols.forEach((c, i) => {
        const def = {
          id: 'c' + i, name: shown(c.title), field: i, width: c.width, minWidth: 20,
          resizable: this.has('columnResize'), cellAttrs: { 'data-field': shown(c.field) },
          // The full text on hover: narrow columns cut long names short.
          formatter: (r, col, v) => ({ text: shown(v), toolTip: shown(v) }),
        };
        if (c.editor && this.has('editing'))
          def.editor = c.editor.kind === 'list' ? listEditor((c.editor.values || []).map(String)) : TextEditor;
        defs.push(def);
      });
      this.fields = cols.map((c) => shown(c.field));
      return defs;
    }
    headerRendered(args) {
      const node = args.node;
      if (args.column.id === '_sel') {
        const text = node.querySelector('.slick-column-name') || node;
        text.textContent = '';
        const box = (this.headerBox = EQ.el('input', '', text));
        box.type = 'checkbox';
        box.dataset.role = 'select-all';
        box.title = '全选';
        box.setAttribute('aria-label', '全选');
        box.addEventListener('click', (ev) => {
          ev.stopPropagation();
          this.select((s) => { s.all(box.checked); return true; });
        });
        this.paint();
      } else if (typeof args.column.field === 'number') {
        node.dataset.column = this.fields[args.column.field] ?? '';
      }
    }

    // --- SlickGrid --------------------------------------------------------------------------------
    create() {
      const grid = (this.grid = new Slick.Grid(this.holder, this.source, [], {
        enableHtmlRendering: false,
        editable: this.has('editing'),
        autoEdit: false,
        asyncEditorLoading: false,
        enableCellNavigation: true,
        enableColumnReorder: false,
        forceFitColumns: this.el.dataset.fit === '1',
        showColumnHeader: this.has('titles'),
        rowHeight: 24,
        headerRowHeight: 24,
        enableTextSelectionOnCells: false,
      }));
      this.patchSlickGrid(grid);
      grid.onHeaderCellRendered.subscribe((e, args) => this.headerRendered(args));
      grid.onClick.subscribe((e, args) => this.clicked(e, args));
      grid.onActiveCellChanged.subscribe((e, args) => { if (args && args.row != null) this.makeCurrent(args.row); });
      grid.onCellChange.subscribe((e, args) => this.cellChanged(args));
      grid.onContextMenu.subscribe((e) => this.contextMenu(e));
      grid.onAutosizeColumns.subscribe(() => this.syncTitleWidths());
      this.keepScrollAcrossEdits(grid);
      // Tab leaves the grid, as it leaves any other control; inside an editor it first commits it.
      this.holder.addEventListener('keydown', (e) => {
        if (e.key !== 'Tab' || e.ctrlKey || e.altKey) return;
        const lock = grid.getEditorLock();
        if (lock.isActive() && !lock.commitCurrentEdit()) return;
        e.preventDefault();
        e.stopPropagation();
        focusOutside(this.el, e.shiftKey);
      }, true);
      // Keys of the grid whatever part of it has the focus (SlickGrid's own keys, the arrows, work
      // from its cells).
      this.holder.addEventListener('keydown', (e) => this.keyDown(e));
      // Reached with Tab, the grid puts the user on the current row (or the first), so Space and the
      // arrows have a row to act on and the focus shows.
      this.holder.addEventListener('focusin', (e) => {
        if (e.target.matches('input, select')) return; // an editor or the header box
        if (grid.getActiveCell() || !this.rows.length) return;
        const col = grid.getColumns().findIndex((c) => typeof c.field === 'number');
        if (col < 0) return;
        const index = this.rows.indexOf(this.current);
        grid.setActiveCell(index >= 0 ? index : 0, col);
      });
      // The grid follows its box: the form fills the window and grids aligned to it follow.
      new ResizeObserver(() => { if (this.el.offsetWidth) grid.resizeCanvas(); }).observe(this.el);
    }
    // After the columns were fitted (force-fit) each title must be as wide as its column. SlickGrid
    // 5.20.2 compares a title's drawn width (padding and border included) with the width it means
    // to set (without them), so a column that grew by exactly its title's padding and border kept
    // its old title: the last title of the query grid at the design size stopped 9 px short of the
    // right edge. Titles are set here from the columns' widths.
    syncTitleWidths() {
      for (const column of this.grid.getColumns()) {
        if (column.hidden) continue;
        const title = this.grid.getHeaderColumn(column.id);
        if (!title) continue;
        const extra = title.getBoundingClientRect().width - parseFloat(getComputedStyle(title).width);
        const want = `${column.width - extra}px`;
        if (title.style.width !== want) title.style.width = want;
      }
    }
    patchSlickGrid(grid) {
      // Each row element is made here, so each gets its key and state as it is drawn.
      // Patched internal of SlickGrid 5.20.2: renderRows() calls this.appendRowHtml(divArrayL,
      // divArrayR, row, range, dataLength), which pushes the row's element onto divArrayL. An
      // upgrade must re-check both (tests/js/slickgrid.test.mjs does).
      const appendRow = grid.appendRowHtml.bind(grid);
      grid.appendRowHtml = (left, right, index, range, length) => {
        appendRow(left, right, index, range, length);
        const div = left[left.length - 1];
        if (!div || index >= this.rows.length) return;
        const key = shown(this.rows.row(index)[0]);
        div.dataset.key = key;
        div.classList.add('eq-row');
        const on = this.selection.has(index);
        div.setAttribute('aria-selected', on ? 'true' : 'false');
        if (on) div.classList.add('eq-selected');
        if (key === this.current) div.classList.add('eq-current');
      };
      // Moving to a cell brings its row into view, never its column: the grid stays where the user
      // scrolled it sideways. Patched internal of SlickGrid 5.20.2: scrollCellIntoView() and
      // scrollColumnIntoView() scroll sideways only through this.internalScrollColumnIntoView(left,
      // right). An upgrade must re-check it (tests/js/slickgrid.test.mjs does).
      grid.internalScrollColumnIntoView = () => {};
    }
    // Focusing an editor scrolls a cell that sticks out into view sideways; put the grid back where
    // the user had it once the editor has gone, so a narrow grid does not stay shifted with its key
    // column out of sight. The cell takes the focus on the first click of a double-click, and the
    // browser scrolls it into view then: so the position is taken when that first button press goes
    // down.
    keepScrollAcrossEdits(grid) {
      let scrollLeftBeforeEdit = null;
      let scrollLeftAtPress = null;
      this.holder.addEventListener('mousedown', (e) => { if (e.detail <= 1) scrollLeftAtPress = this.viewport.scrollLeft; }, true);
      this.holder.addEventListener('keydown', () => { scrollLeftAtPress = null; }, true);
      grid.onBeforeEditCell.subscribe((e, args) => {
        scrollLeftBeforeEdit = scrollLeftAtPress ?? this.viewport.scrollLeft;
        this.beforeEdit = args.item ? args.item[args.column.field] : null;
      });
      grid.onBeforeCellEditorDestroy.subscribe(() => {
        const left = scrollLeftBeforeEdit;
        scrollLeftBeforeEdit = null;
        if (left !== null) setTimeout(() => { this.viewport.scrollLeft = left; }, 0);
        // Rows that arrived while the editor was open can be scrolled to now.
        if (this.countPending) setTimeout(() => this.countRows(), 0);
      });
    }

    // --- the user's input -------------------------------------------------------------------------
    // A click on a cell makes its row the current and only selected row; with Ctrl (Cmd on a Mac)
    // or on the row's check box it toggles the row and keeps the others; with Shift it selects the
    // range from the row last clicked.
    clicked(e, args) {
      const native = e.getNativeEvent ? e.getNativeEvent() : e;
      const target = native.target;
      const onBox = !!(target && target.dataset && target.dataset.role === 'select');
      if (onBox) e.stopImmediatePropagation?.();
      if (!onBox && !this.has('rowSelect') && !this.has('checkSelect')) {
        // A grid without row selection: the click only makes the row current.
        this.makeCurrent(args.row);
        return;
      }
      const toggle = onBox || native.ctrlKey || native.metaKey;
      this.select((s) => s.click(args.row, { toggle, range: native.shiftKey }));
      if (!onBox) {
        this.makeCurrent(args.row);
        return;
      }
      // The check box keeps no focus of its own (Space on it would toggle it behind the grid's
      // back): its row becomes the one the keyboard is on, as a click on a cell makes it.
      const col = this.grid.getColumns().findIndex((c) => typeof c.field === 'number');
      if (col >= 0) this.grid.setActiveCell(args.row, col);
      this.grid.focus();
    }
    // Space toggles the current row, Ctrl+A selects all, Escape clears the selection, Delete asks the server to delete
    // (the selection, or the current row where the grid deletes one), and the context-menu key or
    // Shift+F10 opens the row menu as a right-click does. An open editor keeps its keys.
    keyDown(native) {
      if (this.grid.getEditorLock().isActive() || native.target.matches('input, select')) return;
      const key = native.key;
      const index = this.currentIndex();
      let handled = true;
      if (key === ' ' && !native.ctrlKey && !native.altKey) {
        if (this.has('rowSelect') || this.has('checkSelect')) this.select((s) => s.toggle(index));
      } else if ((key === 'a' || key === 'A') && (native.ctrlKey || native.metaKey) && !native.altKey) {
        // The header box from the keyboard.
        if (this.has('multiSelect')) this.select((s) => { s.all(true); return true; });
      } else if (key === 'Escape' && !native.shiftKey && !native.ctrlKey && !native.altKey) {
        if (this.selection.count) this.select((s) => { s.clear(); return true; });
      } else if (key === 'Delete' && !native.shiftKey && !native.ctrlKey && !native.altKey) {
        const event = { type: 'deleteKey', control: this.gridName };
        if (index >= 0) event.key = this.rows.key(index);
        EQ.send(event);
      } else if (key === 'ContextMenu' || (key === 'F10' && native.shiftKey)) {
        this.openRowMenu(index);
      } else {
        handled = false;
      }
      if (handled) {
        native.preventDefault();
        native.stopPropagation();
      }
    }
    // The row menu of row `index` from the keyboard: the server hears a right-click at the bottom
    // left of the row's active cell.
    openRowMenu(index) {
      if (index < 0) return;
      const active = this.grid.getActiveCell();
      const cellIndex = active && active.row === index ? active.cell : this.grid.getColumns().findIndex((c) => typeof c.field === 'number');
      const node = cellIndex >= 0 ? this.grid.getCellNode(index, cellIndex) : null;
      const box = this.el.getBoundingClientRect();
      const at = node ? node.getBoundingClientRect() : box;
      this.keyboardMenuAt = performance.now();
      this.sendContextClick(index, cellIndex, Math.round(at.left - box.left), Math.round(at.bottom - box.top));
    }
    sendContextClick(index, cellIndex, x, y) {
      const column = this.grid.getColumns()[cellIndex];
      const field = column ? column.field : 0;
      EQ.send({
        type: 'cellContextClick', control: this.gridName, key: this.rows.key(index),
        col: typeof field === 'number' ? field : 0, x, y,
      });
    }
    contextMenu(e) {
      const ev = e.getNativeEvent ? e.getNativeEvent() : e;
      ev.preventDefault();
      // The context-menu key also sends the browser's contextmenu event: the menu is open already.
      if (this.keyboardMenuAt && performance.now() - this.keyboardMenuAt < 500) return;
      const cell = this.grid.getCellFromEvent(ev);
      if (!cell || cell.row >= this.rows.length) return;
      const r = this.el.getBoundingClientRect();
      this.sendContextClick(cell.row, cell.cell, Math.round(ev.clientX - r.left), Math.round(ev.clientY - r.top));
    }
    cellChanged(args) {
      const field = args.column.field;
      if (typeof field !== 'number') return;
      this.rows.edit(args.row, args.item);
      // Until the server has it, the new value is not saved: while the request is retried the cell
      // says so, and when the page gives up the cell shows its value from before the edit. The row
      // is found by its key each time: rows may be removed or sorted meanwhile.
      const item = args.item, before = this.beforeEdit, key = shown(item[0]), column = args.column.id;
      const mark = (on) => {
        const i = this.rows.indexOf(key);
        this.grid.setCellCssStyles('unsaved-' + key + '-' + column, on && i >= 0 ? { [i]: { [column]: 'eq-unsaved' } } : {});
      };
      EQ.send({
        type: 'setCellValue', control: this.gridName, key, col: field, value: shown(item[field]),
      }, {
        retrying: () => mark(true),
        delivered: () => mark(false),
        lost: () => {
          mark(false);
          item[field] = before;
          const i = this.rows.indexOf(key);
          if (i >= 0) { this.rows.edit(i, item); this.grid.invalidateRow(i); this.grid.render(); }
          return '无法连接服务器，修改没有保存：' + args.column.name + ' 仍是原来的值“' + shown(before) + '”。';
        },
      });
    }

    // --- what the server sends --------------------------------------------------------------------
    scrollToCurrent() {
      const i = this.rows.indexOf(this.current);
      if (i >= 0) this.grid.scrollRowIntoView(i, false);
    }
    value() { return { selected: this.selectedKeys() }; }
    update(p) {
      if ('options' in p) {
        this.options = p.options || [];
        this.el.classList.toggle('eq-no-collines', !this.has('colLines'));
        this.el.classList.toggle('eq-no-rowlines', !this.has('rowLines'));
        this.el.classList.toggle('eq-no-selected-shade', this.has('dontShowSelected'));
        this.selection.multi = this.has('multiSelect');
      }
      if ('forceFit' in p) this.el.dataset.fit = p.forceFit ? '1' : '0';
      if ('loadMask' in p) this.loadMask = shown(p.loadMask);
      if (!this.grid) this.create();
      if ('options' in p || 'forceFit' in p) {
        this.grid.setOptions({ editable: this.has('editing'), forceFitColumns: this.el.dataset.fit === '1', showColumnHeader: this.has('titles') });
      }
      if ('columns' in p) {
        const text = JSON.stringify(p.columns);
        if (text !== this.columnsJson) {
          this.columnsJson = text;
          this.headerBox = null;
          this.grid.setColumns(this.columnDefs(p.columns || []));
        }
      }
      // Of rows shown as they arrived, these wait for all the rows (see arrived).
      if (this.early && 'selected' in p) this.early.said.selected = p.selected;
      else if ('selected' in p) {
        this.selectKeys(new Set((p.selected || []).map(String)));
        this.paint();
      }
      if (this.early && 'current' in p) this.early.said.current = p.current;
      else if ('current' in p) this.serverCurrent(p.current, true);
    }
    serverCurrent(key, scroll) {
      this.current = key == null ? null : String(key);
      // The server moved the current record (an entry added): the keys act on it, not on the
      // cell the user was on.
      const active = this.grid.getActiveCell();
      if (active && (active.row >= this.rows.length || this.rows.key(active.row) !== this.current)) this.grid.resetActiveCell();
      this.paint();
      if (scroll) this.scrollToCurrent();
    }
    // The server's rows: all of them (a new result starts at the top without a selection; a
    // refresh keeps both), or the keys of rows it deleted.
    setRows(payload) {
      if (Array.isArray(payload.rows)) {
        // Rows that came parsed (an answer read the slow way): held like any others.
        const { rows, ...head } = payload;
        payload = EQ.locateRows(new TextEncoder().encode(JSON.stringify({ ...head, rows })));
      }
      // Rows that refer to the rows held: made whole from them first.
      if (payload.starts) payload = EQ.resolveRows(payload, this.held);
      if (this.early && payload.starts && !payload.keepView) this.arrived(payload);
      else {
        this.dropArriving();
        if (payload.starts) this.replaceRows(payload);
        else if (payload.remove) this.removeRows(payload.remove);
      }
      // The rows as they came, whatever the page does with them later (sorts, edits, removals,
      // changes of many at once): what the next answer may refer to. Rows without a token (an
      // empty grid, rows of this session alone) leave them held, as the server does.
      if (payload.starts && typeof payload.token === 'number')
        this.held = { token: payload.token, bytes: payload.bytes, starts: payload.starts, ends: payload.ends };
      this.paint();
    }
    heldToken() { return this.held ? this.held.token : null; }
    // The buffers whose bytes this grid reads: its rows', the rows held for the next answer's
    // references, and those it shows again if the rows arriving do not come whole.
    rowBuffers() {
      const buffers = [this.rows.bytes.buffer];
      if (this.held) buffers.push(this.held.bytes.buffer);
      if (this.early) buffers.push(this.early.rows.bytes.buffer);
      return buffers;
    }

    // --- rows shown as they arrive --------------------------------------------------------------
    // A new result's rows while the rest of its answer is still arriving (`part`: the rows located
    // so far, see EqAnswer's arriving): the first are drawn as a new result is (at the top, nothing
    // selected), later ones are added below, and the user scrolls, clicks, selects and right-clicks
    // among them meanwhile. What the grid showed before is kept until the answer is applied: an
    // answer cut off puts it back (dropArriving). False when the grid does not show them: hidden,
    // or rows of other columns than its own (the answer's main part, which comes after the rows,
    // will change its columns).
    arriving(part) {
      const n = part.starts.length;
      if (!this.early) {
        if (!n || !this.el.offsetParent) return false;
        if (EQ.parseBytes(part.bytes, part.starts[0], part.ends[0]).length !== this.fields.length) return false;
        this.early = {
          rows: this.rows, selection: this.selection, current: this.current,
          top: this.viewport.scrollTop, left: this.viewport.scrollLeft,
          userSelected: false, userCurrent: false, said: {},
        };
        const lock = this.grid.getEditorLock();
        if (lock.isActive()) lock.cancelCurrentEdit();
        this.rows = new RowStore(part.bytes, part.starts, part.ends);
        this.selection = new Selection(new Uint8Array(n), this.has('multiSelect'));
        this.grid.resetActiveCell();
        this.countPending = false;
        this.grid.setData(this.source, true);
        this.grid.render();
        this.paint();
      } else if (n > this.rows.length) {
        this.rows.grow(part.bytes, part.starts, part.ends);
        this.selection.grow(n);
        this.countRows();
      }
      this.showArrived(n);
      return true;
    }
    // The whole result has come: its rows take the place of those located so far, and what the
    // user did meanwhile stands: the selection made, the row clicked, the place scrolled to. What
    // the answer said of them (written before the user did anything) applies where the user did
    // nothing: a new result's cleared selection, the current record scrolled to.
    arrived(payload) {
      const { said, userSelected, userCurrent } = this.early;
      this.early = null;
      this.showArrived(payload.starts.length);
      this.rows.grow(payload.bytes, payload.starts, payload.ends);
      this.selection.grow(payload.starts.length);
      this.countRows();
      if ('selected' in said && !userSelected) this.selectKeys(new Set((said.selected || []).map(String)));
      if ('current' in said && !userCurrent) this.serverCurrent(said.current, this.viewport.scrollTop === 0);
    }
    // The answer whose rows were shown as they arrived did not come whole (the connection was
    // lost, or it could not be read): the grid shows what it showed before, as it is when such
    // an answer is not drawn early.
    dropArriving() {
      const before = this.early;
      if (!before) return;
      this.early = null;
      this.showArrived(null);
      const lock = this.grid.getEditorLock();
      if (lock.isActive()) lock.cancelCurrentEdit();
      this.rows = before.rows;
      this.selection = before.selection;
      this.current = before.current;
      this.countPending = false;
      this.grid.resetActiveCell();
      this.grid.setData(this.source, false);
      this.grid.render();
      this.viewport.scrollTop = before.top;
      this.viewport.scrollLeft = before.left;
      this.paint();
    }
    isArriving() { return !!this.early; }
    // SlickGrid learns how many rows there are now, unless an editor is open: counting the rows
    // closes it, so they are counted when it closes.
    countRows() {
      if (this.grid.getEditorLock().isActive()) {
        this.countPending = true;
        return;
      }
      this.countPending = false;
      this.grid.updateRowCount();
      this.grid.render();
      this.paint();
    }
    // The mask over the grid while its rows arrive becomes a band along its bottom edge that says
    // how many have come, and leaves the rows above it to the user; `count` null puts it back as
    // it was. The grid's own load mask keeps its text first, as does a button's mask over it.
    showArrived(count) {
      const text = count === null ? null : `已接收 ${count} 行…`;
      if (this.waitMask) {
        this.waitMask.classList.toggle('eq-mask-band', text !== null);
        EQ.text(this.waitMask.firstChild, text === null ? this.loadMask : `${this.loadMask} ${text}`);
      }
      EQ.bandMask(this.gridName, text);
    }
    replaceRows(payload) {
      const keep = payload.keepView ? new Set(this.selectedKeys()) : new Set();
      const anchorKey = payload.keepView && this.selection.anchor >= 0 ? this.rows.key(this.selection.anchor) : null;
      this.rows = new RowStore(payload.bytes, payload.starts, payload.ends);
      this.selectKeys(keep);
      if (anchorKey !== null) this.selection.anchor = this.rows.indexOf(anchorKey);
      const lock = this.grid.getEditorLock();
      if (lock.isActive()) lock.cancelCurrentEdit();
      const left = this.viewport.scrollLeft;
      if (!payload.keepView) this.grid.resetActiveCell();
      this.grid.setData(this.source, !payload.keepView);
      this.grid.render();
      if (payload.keepView) this.viewport.scrollLeft = left;
      else this.scrollToCurrent();
    }
    removeRows(keys) {
      const gone = new Set(keys.map(String));
      this.selection.remap((keep) => {
        this.rows = this.rows.without(gone, keep);
        return this.rows.length;
      });
      // Row indices moved: the active cell would point at another row.
      this.grid.resetActiveCell();
      this.grid.setData(this.source, false);
      this.grid.render();
    }
    // While a request is out whose answer may carry this grid's rows: the load mask, unless a
    // screen mask already covers the grid.
    wait(on) {
      if (on && !this.waitMask && this.loadMask && this.el.offsetParent && !EQ.isScreenMasked(this.gridName)) {
        this.waitMask = EQ.el('div', 'eq-mask eq-load-mask', this.el);
        this.waitMask.dataset.role = 'mask';
        EQ.text(EQ.el('span', '', this.waitMask), this.loadMask);
        if (this.early) this.showArrived(this.rows.length);
      } else if (!on && this.waitMask) {
        this.waitMask.remove();
        this.waitMask = null;
      }
    }
    // For tests and the benchmark: the rows held and the selection, without reading the page.
    state() { return { rows: this.rows.length, selected: this.selection.count }; }
    rowBytes() { return this.rows.bytes.buffer.byteLength; }

    // --- for the page's own views of the rows (sorting, printing, changing many at once) ----------
    // The rows held, in their order, and the SlickGrid.
    rowStore() { return this.rows; }
    slick() { return this.grid; }
    // Column col of every selected row now holds value (the server changed them all).
    patchSelected(col, value) {
      if (!this.selection.count) return;
      this.rows.patch(col, value, this.selection.marks);
      this.grid.invalidate();
    }
    // The same rows in a new order (old row indices in their new places): the selection, its
    // anchor and the edits go with their rows.
    reorder(order) {
      const rows = this.rows, sel = this.selection;
      const n = order.length, starts = new Uint32Array(n), ends = new Uint32Array(n), moved = new Uint8Array(n);
      const edited = new Map(), at = new Int32Array(rows.length).fill(-1);
      for (let k = 0; k < n; ++k) {
        const i = order[k];
        starts[k] = rows.starts[i];
        ends[k] = rows.ends[i];
        moved[k] = sel.has(i) ? 1 : 0;
        at[i] = k;
        if (rows.edited.has(i)) edited.set(k, rows.edited.get(i));
      }
      this.rows = new RowStore(rows.bytes, starts, ends);
      this.rows.edited = edited;
      this.rows.patches = rows.movedPatches(at, n);
      this.selection = new Selection(moved, this.has('multiSelect'));
      if (sel.anchor >= 0 && sel.anchor < at.length) this.selection.anchor = at[sel.anchor];
      const lock = this.grid.getEditorLock();
      if (lock.isActive()) lock.cancelCurrentEdit();
      // Row indices moved: the active cell would point at another row.
      this.grid.resetActiveCell();
      this.grid.setData(this.source, false);
      this.grid.render();
      this.paint();
    }
  }

  EQ.builders.grid = () => new GridControl();
})();
