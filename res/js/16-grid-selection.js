// Which rows of a grid are selected, by row index, and what each gesture of the user does to it.
// The convention of every desktop list: a plain click makes its row the only selected one; a
// toggle (Ctrl+click, the row's check box, Space) changes one row and keeps the others; a range
// (Shift+click) selects the rows from the anchor, the row last clicked without Shift, to the one
// clicked, in place of the others, or added to them with Ctrl (or from the check box). A grid
// without multi-selection holds at most one row.
//
// Kept as one byte per row, so selecting all of 100,000 rows or matching the selection against the
// rows of a new answer is a pass over an array, not a set of keys. Loaded as a plain script it is
// `EQ.grid.Selection`; from Node (tests/js/selection.test.mjs) it is this module's export.
(function (root, define) {
  'use strict';
  if (typeof module === 'object' && module.exports) module.exports = define();
  else {
    root.EQ.grid = root.EQ.grid || {};
    root.EQ.grid.Selection = define();
  }
})(typeof self !== 'undefined' ? self : this, function () {
  'use strict';

  class Selection {
    // `marks`: a Uint8Array with a 1 for each selected row (taken, not copied).
    constructor(marks = new Uint8Array(0), multi = true) {
      this.marks = marks;
      this.multi = multi;
      this.count = 0;
      for (let i = 0; i < marks.length; ++i) this.count += marks[i];
      this.anchor = -1;
    }
    get length() { return this.marks.length; }
    has(i) { return this.marks[i] === 1; }
    set(i, on) {
      if (this.marks[i] === (on ? 1 : 0)) return;
      this.marks[i] = on ? 1 : 0;
      this.count += on ? 1 : -1;
    }
    clear() {
      if (this.count) this.marks.fill(0);
      this.count = 0;
      this.anchor = -1;
    }
    // The header box: every row, or none.
    all(on) {
      if (!on || !this.multi) { this.clear(); return; }
      this.marks.fill(1);
      this.count = this.marks.length;
      this.anchor = -1;
    }
    // A click on row i: `toggle` with Ctrl or on the check box, `range` with Shift. False when the
    // row is not there.
    click(i, { toggle = false, range = false } = {}) {
      if (!(i >= 0 && i < this.marks.length)) return false;
      if (!this.multi) {
        const on = toggle ? !this.has(i) : true;
        this.clear();
        this.set(i, on);
        this.anchor = i;
      } else if (range && this.anchor >= 0 && this.anchor < this.marks.length) {
        if (!toggle) {
          const anchor = this.anchor;
          this.clear();
          this.anchor = anchor;
        }
        const [from, to] = this.anchor < i ? [this.anchor, i] : [i, this.anchor];
        for (let k = from; k <= to; ++k) this.set(k, true);
      } else if (toggle) {
        this.set(i, !this.has(i));
        this.anchor = i;
      } else {
        this.clear();
        this.set(i, true);
        this.anchor = i;
      }
      return true;
    }
    // Rows added after the last: unselected; the rows held keep their marks and the anchor.
    grow(length) {
      if (length <= this.marks.length) return;
      const marks = new Uint8Array(length);
      marks.set(this.marks);
      this.marks = marks;
    }
    // Space on row i.
    toggle(i) { return this.click(i, { toggle: true }); }
    // The indices of the selected rows, in order.
    *indices() {
      if (!this.count) return;
      for (let i = 0; i < this.marks.length; ++i) if (this.marks[i]) yield i;
    }
    // The selection after rows were removed: `remove(keep)` drops the rows, calls keep(from, to)
    // for each row kept and returns how many are left. The anchor goes: the row it named may be
    // gone, and a range from a neighbour would surprise.
    remap(remove) {
      const before = this.marks;
      const marks = new Uint8Array(before.length);
      let count = 0;
      const length = remove((from, to) => { if (before[from]) { marks[to] = 1; ++count; } });
      this.marks = marks.subarray(0, length);
      this.count = count;
      this.anchor = -1;
    }
  }
  return Selection;
});
