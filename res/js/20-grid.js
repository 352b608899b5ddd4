// The data grid, drawn by Tabulator: only the visible rows exist in the page, so a register of
// 100,000 records scrolls as easily as ten. Rows carry data-key (the record key, column 0), cells
// data-field (the field name); texts are set as text nodes.
(function () {
  'use strict';
  const EQ = window.EQ;

  EQ.builders.grid = () => {
    const el = EQ.el('div');
    const holder = EQ.el('div', '', el);
    holder.style.height = '100%';
    let options = [];
    let columnsJson = '';
    let gridWidth = 0;
    let current = null;
    let suppressSelection = false;
    let table = null;
    let chain = Promise.resolve();
    const has = (o) => options.includes(o);
    // The keys of the rows held, so lookups never ask the table for a row it does not have (it
    // complains on the console).
    let keys = new Set();
    const hasRow = (k) => k != null && keys.has(String(k));
    const run = (fn) => (chain = chain.then(fn).catch((e) => console.error(e)));

    function textCell(title) {
      return (cell) => {
        cell.getElement().dataset.field = title;
        const v = cell.getValue();
        return document.createTextNode(v == null ? '' : String(v));
      };
    }

    function syncCheck(row) {
      const box = row.getElement().querySelector('input[data-role=select]');
      if (box) box.checked = row.isSelected();
    }

    function columnDefs(cols) {
      const defs = [];
      if (has('indicator'))
        defs.push({
          title: '', field: '_ind', width: 18, minWidth: 18, headerSort: false, resizable: false, frozen: true,
          formatter: (cell) => {
            cell.getElement().classList.add('eq-indicator');
            return document.createTextNode(cell.getRow().getData()._k === current ? '▶' : '');
          },
        });
      if (has('checkSelect'))
        defs.push({
          title: '', field: '_sel', width: 30, minWidth: 30, headerSort: false, resizable: false, hozAlign: 'center',
          formatter: (cell) => {
            const box = document.createElement('input');
            box.type = 'checkbox';
            box.dataset.role = 'select';
            box.checked = cell.getRow().isSelected();
            box.addEventListener('click', (e) => { e.stopPropagation(); cell.getRow().toggleSelect(); });
            return box;
          },
        });
      // Force fit: the designed widths are scaled to fill the grid; the last column is left
      // flexible, so it takes up rounding and the room a vertical scroll bar needs.
      const fit = el.dataset.fit === '1';
      const fixed = (has('indicator') ? 18 : 0) + (has('checkSelect') ? 30 : 0);
      const designed = cols.reduce((sum, c) => sum + c.width, 0);
      const scale = fit && designed > 0 && gridWidth > fixed + 2 ? (gridWidth - 2 - fixed) / designed : 1;
      cols.forEach((c, i) => {
        const def = {
          title: c.title, field: 'c' + i, width: Math.floor(c.width * scale), headerSort: false,
          resizable: has('columnResize'), formatter: textCell(c.title),
        };
        if (fit && i === cols.length - 1) delete def.width;
        if (c.editor) {
          def.editor = c.editor.kind === 'list' ? 'list' : 'input';
          if (c.editor.kind === 'list') def.editorParams = { values: c.editor.values };
        }
        defs.push(def);
      });
      return defs;
    }

    function create() {
      const selectable = has('rowSelect') || has('checkSelect') ? (has('multiSelect') ? true : 1) : false;
      table = new Tabulator(holder, {
        height: '100%',
        layout: el.dataset.fit === '1' ? 'fitColumns' : 'fitData',
        index: '_k',
        data: [],
        columns: [],
        headerVisible: has('titles'),
        selectableRows: selectable,
        editTriggerEvent: 'dblclick',
        placeholder: '',
        rowFormatter: (row) => {
          const data = row.getData();
          const e = row.getElement();
          e.dataset.key = data._k;
          e.classList.toggle('eq-current', data._k === current);
        },
      });
      const built = new Promise((resolve) => table.on('tableBuilt', resolve));
      table.on('rowSelected', syncCheck);
      table.on('rowDeselected', syncCheck);
      table.on('rowSelectionChanged', () => { if (!suppressSelection) EQ.markDirty(el.dataset.name); });
      table.on('cellEdited', (cell) => {
        const field = cell.getField();
        if (!field.startsWith('c')) return;
        const v = cell.getValue();
        EQ.send({
          type: 'setCellValue', control: el.dataset.name, key: cell.getRow().getData()._k,
          col: Number(field.slice(1)), value: v == null ? '' : String(v),
        });
      });
      table.on('cellContext', (e, cell) => {
        e.preventDefault();
        const field = cell.getField();
        const r = el.getBoundingClientRect();
        EQ.send({
          type: 'cellContextClick', control: el.dataset.name, key: cell.getRow().getData()._k,
          col: field && field.startsWith('c') ? Number(field.slice(1)) : 0,
          x: Math.round(e.clientX - r.left), y: Math.round(e.clientY - r.top),
        });
      });
      return built;
    }

    const ctl = {
      el,
      colorTarget: null,
      value: () => ({ selected: table ? table.getSelectedData().map((d) => d._k) : [] }),
      update(p) {
        if ('options' in p) options = p.options || [];
        if ('forceFit' in p) el.dataset.fit = p.forceFit ? '1' : '0';
        if ('width' in p) gridWidth = p.width || 0;
        if (!table) run(create);
        if ('columns' in p) {
          const text = JSON.stringify(p.columns);
          if (text !== columnsJson) {
            columnsJson = text;
            const defs = columnDefs(p.columns);
            run(() => table.setColumns(defs));
          }
        }
        if ('selected' in p) {
          const chosen = p.selected || [];
          run(() => {
            suppressSelection = true;
            table.deselectRow();
            if (chosen.length) table.selectRow(chosen.filter(hasRow));
            suppressSelection = false;
          });
        }
        if ('current' in p) {
          const before = current;
          current = p.current;
          run(() => {
            for (const k of [before, current]) {
              const row = hasRow(k) && table.getRow(k);
              if (row) row.reformat();
            }
            if (hasRow(current)) return table.scrollToRow(current, 'bottom', false);
          });
        }
      },
      setRows(payload) {
        return run(async () => {
          if (payload.rows) {
            const rows = payload.rows.map((r) => {
              const o = { _k: r[0] == null ? '' : String(r[0]) };
              for (let i = 0; i < r.length; ++i) o['c' + i] = r[i];
              return o;
            });
            suppressSelection = true;
            keys = new Set(rows.map((o) => o._k));
            await table.setData(rows);
            suppressSelection = false;
            if (hasRow(current)) await table.scrollToRow(current, 'bottom', false);
          } else if (payload.remove) {
            suppressSelection = true;
            const gone = payload.remove.filter(hasRow);
            if (gone.length) await table.deleteRow(gone);
            for (const k of gone) keys.delete(k);
            suppressSelection = false;
          }
        });
      },
      afterApply: () => chain,
    };
    return ctl;
  };
})();
