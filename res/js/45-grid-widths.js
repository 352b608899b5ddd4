// Column widths a user set are kept by the browser for the next session: each grid's widths, by the
// grid's name and its columns' fields, in localStorage. The server's widths are the start; a kept
// width replaces its column's when the columns arrive. The grids are drawn without column moving,
// so there is no order of columns to keep.
(function () {
  'use strict';
  const EQ = window.EQ;
  const B = EQ.builders;
  const PREFIX = 'equipreg.widths.';

  // A browser that keeps nothing (storage off or full) simply starts from the server's widths.
  function load(name) {
    try {
      const kept = JSON.parse(localStorage.getItem(PREFIX + name));
      return kept && typeof kept === 'object' ? kept : {};
    } catch {
      return {};
    }
  }
  function save(name, widths) {
    try {
      localStorage.setItem(PREFIX + name, JSON.stringify(widths));
    } catch {
      // nothing kept; the widths hold for this page
    }
  }

  const grid = B.grid;
  B.grid = (desc) => {
    const ctl = grid(desc);
    const name = desc.name;
    let hooked = false;

    const fieldOf = (column) => (typeof column.field === 'number' ? ctl.fields[column.field] : undefined);

    function hook() {
      const slick = ctl.slick && ctl.slick();
      if (hooked || !slick) return;
      hooked = true;
      slick.onColumnsResized.subscribe(() => {
        const widths = load(name);
        for (const column of slick.getColumns()) {
          const field = fieldOf(column);
          if (field) widths[field] = Math.round(column.width);
        }
        save(name, widths);
      });
    }

    function restore() {
      const slick = ctl.slick && ctl.slick();
      if (!slick) return;
      const kept = load(name);
      const columns = slick.getColumns();
      let changed = false;
      for (const column of columns) {
        const width = kept[fieldOf(column)];
        if (column.resizable !== false && Number.isFinite(width) && width >= (column.minWidth || 0) && width !== column.width) {
          column.width = width;
          changed = true;
        }
      }
      if (changed) slick.setColumns(columns);
    }

    const update = ctl.update;
    ctl.update = function (p) {
      update.call(this, p);
      hook();
      if ('columns' in p) restore();
    };
    return ctl;
  };
})();
