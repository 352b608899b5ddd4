// The grid's in-place editors, as SlickGrid takes them (loadValue, serializeValue, applyValue, …).
// Both write only a change: leaving an editor with what it opened with sends nothing.
(function () {
  'use strict';
  const EQ = window.EQ;
  const shown = EQ.grid.shown;

  // In-place editor for free text. Only a changed text is written: leaving the editor with the
  // text it opened with (NULL opens as empty) writes nothing.
  EQ.grid.TextEditor = function TextEditor(args) {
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
  };

  // In-place editor for a pick-only list. A value that is not in the list (imported, or added by
  // another session since the page was entered) or NULL is offered as the first, selected entry,
  // so opening and leaving the editor keeps it; only a different choice is written.
  EQ.grid.listEditor = function listEditor(values) {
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
  };
})();
