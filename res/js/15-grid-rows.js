// The rows of a grid as they arrived: row i is the JSON array at bytes[starts[i], ends[i]) of the
// answer that brought it (located by 00-answer.js), decoded only when it is drawn. Keys are read
// from the bytes when asked for; finding rows by key compares the keys' bytes, so selecting,
// removing or finding rows among 100,000 makes no string per row.
(function () {
  'use strict';
  const EQ = window.EQ;
  const grid = (EQ.grid = EQ.grid || {});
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
    // More of the same rows: the rows held are the first of `starts`/`ends`, in `bytes` (the same
    // bytes or a bigger copy of them). Row i stays row i, with its edits and patches.
    grow(bytes, starts, ends) {
      this.bytes = bytes;
      this.starts = starts;
      this.ends = ends;
    }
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
  RowStore.empty = () => new RowStore(new Uint8Array(0), new Uint32Array(0), new Uint32Array(0));

  grid.RowStore = RowStore;
  grid.shown = shown;
})();
