// The grid's selection model, gesture by gesture: each case is a sequence of gestures on a grid of
// ten rows and the rows left selected.
import assert from 'node:assert/strict';
import test from 'node:test';
import Selection from '../../res/js/16-grid-selection.js';

// click: a plain click; ctrl: Ctrl+click or the row's check box; shift / ctrlShift: with Shift;
// space: Space on the row; all / none: the header box; escape: Escape; grow: rows arrived after
// the last, up to that many.
function run(gestures, multi = true) {
  const s = new Selection(new Uint8Array(10), multi);
  for (const [gesture, row] of gestures) {
    if (gesture === 'click') s.click(row);
    else if (gesture === 'ctrl') s.click(row, { toggle: true });
    else if (gesture === 'shift') s.click(row, { range: true });
    else if (gesture === 'ctrlShift') s.click(row, { toggle: true, range: true });
    else if (gesture === 'space') s.toggle(row);
    else if (gesture === 'all') s.all(true);
    else if (gesture === 'none') s.all(false);
    else if (gesture === 'escape') s.clear();
    else if (gesture === 'grow') s.grow(row);
  }
  const rows = [...s.indices()];
  assert.equal(s.count, rows.length, 'the count follows the marks');
  return rows;
}

test('each gesture leaves exactly the rows it shows', () => {
  const cases = [
    // A row clicked only to read it does not stay selected when others are chosen later.
    ['a plain click replaces the selection', [['click', 3], ['click', 5]], [5]],
    ['a click to read, then a range: only the range', [['click', 3], ['click', 6], ['shift', 8]], [6, 7, 8]],
    ['a plain click on a selected row keeps it, alone', [['ctrl', 2], ['ctrl', 4], ['click', 4]], [4]],
    ['Ctrl+click adds and removes one row', [['click', 1], ['ctrl', 4], ['ctrl', 6], ['ctrl', 1]], [4, 6]],
    ['a range upwards, from the last row clicked', [['click', 7], ['shift', 4]], [4, 5, 6, 7]],
    ['a second Shift+click moves the range end, the anchor stays', [['click', 2], ['shift', 5], ['shift', 0]], [0, 1, 2]],
    ['Ctrl+Shift adds a range to the rows selected', [['click', 0], ['ctrl', 5], ['ctrlShift', 7]], [0, 5, 6, 7]],
    ['Shift+click with no row clicked yet selects that row', [['shift', 4]], [4]],
    ['the anchor moves with a Ctrl+click', [['click', 1], ['ctrl', 8], ['shift', 6]], [6, 7, 8]],
    ['Space toggles the row it is on and keeps the others', [['click', 2], ['space', 3], ['space', 2]], [3]],
    ['the header box selects every row', [['click', 2], ['all']], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    ['after select-all a Ctrl+click takes one row out', [['all'], ['ctrl', 4]], [0, 1, 2, 3, 5, 6, 7, 8, 9]],
    ['the header box cleared selects none', [['all'], ['none']], []],
    ['Escape clears, and a later Shift+click starts a new range', [['click', 2], ['escape'], ['shift', 5]], [5]],
    ['a click beside the rows changes nothing', [['click', 2], ['click', 10], ['click', -1]], [2]],
    // Rows of a result still arriving: those that come later are added unselected.
    ['rows arriving keep the selection and the anchor', [['click', 3], ['ctrl', 5], ['grow', 20], ['shift', 12]], [5, 6, 7, 8, 9, 10, 11, 12]],
    ['a row that has come can be clicked', [['click', 2], ['click', 15], ['grow', 20], ['ctrl', 15]], [2, 15]],
    ['the header box selected the rows there, not those to come', [['all'], ['grow', 12]], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
  ];
  for (const [what, gestures, rows] of cases) assert.deepEqual(run(gestures), rows, what);
});

test('a grid without multi-selection holds one row at most', () => {
  const cases = [
    [[['click', 3], ['ctrl', 5]], [5]],
    [[['click', 3], ['ctrl', 3]], []],
    [[['click', 3], ['shift', 6]], [6]],
    [[['all']], []],
  ];
  for (const [gestures, rows] of cases) assert.deepEqual(run(gestures, false), rows, JSON.stringify(gestures));
});

test('removed rows leave the selection of the rows kept, at their new places', () => {
  const s = new Selection(new Uint8Array(6));
  s.click(1);
  s.click(4, { toggle: true });
  s.click(5, { toggle: true });
  // Rows 0 and 4 go: 1 → 0, 2 → 1, 3 → 2, 5 → 3.
  s.remap((keep) => {
    [[1, 0], [2, 1], [3, 2], [5, 3]].forEach(([from, to]) => keep(from, to));
    return 4;
  });
  assert.deepEqual([...s.indices()], [0, 3]);
  assert.equal(s.count, 2);
  assert.equal(s.length, 4);
  assert.equal(s.anchor, -1, 'a range after a removal starts anew');
});
