// The grid patches two internals of the pinned SlickGrid (res/js/20-grid.js): it replaces them on
// the grid object, which works only while the library calls them through `this` and keeps their
// arguments. Loads the library as the page does (its three scripts, in order) and checks that it
// still does; an upgrade that changes them fails here rather than in a user's grid.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import vm from 'node:vm';

const root = path.resolve(import.meta.dirname, '../..');
const dist = path.join(root, 'node_modules/slickgrid/dist/browser');

function loadSlickGrid() {
  // The scripts only define classes when loaded: a window object is all they touch.
  const context = { console };
  context.window = context;
  vm.createContext(context);
  for (const file of ['slick.core.js', 'slick.interactions.js', 'slick.grid.js'])
    vm.runInContext(fs.readFileSync(path.join(dist, file), 'utf8'), context, { filename: file });
  return context.Slick.Grid;
}

// The methods of the grid (not its constructor) whose source calls `this.<name>(`.
function callersOf(Grid, name) {
  const call = new RegExp(`\\bthis\\.${name}\\(`);
  const methods = Object.entries(Object.getOwnPropertyDescriptors(Grid.prototype))
    .filter(([m, d]) => m !== 'constructor' && typeof d.value === 'function');
  return methods.filter(([, d]) => call.test(d.value.toString())).map(([m]) => m).sort();
}

test('the version pinned is the one the patches were written for', () => {
  const lock = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  const installed = JSON.parse(fs.readFileSync(path.join(root, 'node_modules/slickgrid/package.json'), 'utf8'));
  assert.equal(lock.dependencies.slickgrid, '5.20.2');
  assert.equal(installed.version, lock.dependencies.slickgrid);
});

test('appendRowHtml is still called through the grid and still builds the row on the left list', () => {
  const Grid = loadSlickGrid();
  const method = Grid.prototype.appendRowHtml;
  assert.equal(typeof method, 'function');
  // (divArrayL, divArrayR, row, range, dataLength): the override passes all five on and takes the
  // row's element from the end of divArrayL.
  assert.match(method.toString(), /^appendRowHtml\(divArrayL, divArrayR, row, range, dataLength\)/);
  assert.match(method.toString(), /divArrayL\.push\(rowDiv\)/);
  assert.deepEqual(callersOf(Grid, 'appendRowHtml'), ['renderRows']);
});

test('internalScrollColumnIntoView is still the one way moving to a cell scrolls sideways', () => {
  const Grid = loadSlickGrid();
  assert.equal(typeof Grid.prototype.internalScrollColumnIntoView, 'function');
  assert.equal(Grid.prototype.internalScrollColumnIntoView.length, 2);
  assert.deepEqual(callersOf(Grid, 'internalScrollColumnIntoView'), ['scrollCellIntoView', 'scrollColumnIntoView']);
  // Nothing else sets the viewport's horizontal scroll on its own when a cell becomes active.
  for (const m of ['setActiveCellInternal', 'scrollCellIntoView', 'navigate'])
    if (Grid.prototype[m]) assert.doesNotMatch(Grid.prototype[m].toString(), /_viewportScrollContainerX\.scrollLeft\s*=/, m);
});
