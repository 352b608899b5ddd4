// Builders of the plain controls. Every text from the server is set as text, never as HTML.
(function () {
  'use strict';
  const EQ = window.EQ;
  const B = EQ.builders;

  B.form = (desc) => {
    const el = EQ.el('div', 'eq-form');
    const caption = EQ.el('div', 'eq-caption', el);
    caption.dataset.role = 'caption';
    return {
      el,
      update(p) {
        if ('caption' in p) EQ.text(caption, p.caption);
        // The form is the page: it fills the window (see app.css), whatever size it was designed at.
        el.style.position = 'relative';
        el.style.left = el.style.top = el.style.width = el.style.height = '';
      },
    };
  };

  B.panel = () => {
    const el = EQ.el('div');
    let caption = null;
    return {
      el,
      update(p) {
        if (!('caption' in p)) return;
        if (!caption && p.caption) caption = EQ.el('span', 'eq-panel-caption', el);
        if (caption) EQ.text(caption, p.caption);
      },
    };
  };

  B.label = () => {
    const el = EQ.el('div', 'eq-label');
    let clickable = false;
    el.addEventListener('click', () => { if (clickable) EQ.send({ type: 'click', control: el.dataset.name }); });
    return {
      el,
      update(p) {
        if ('caption' in p) EQ.text(el, p.caption);
        if ('clickable' in p) { clickable = !!p.clickable; el.classList.toggle('eq-clickable', clickable); }
        if (p.font) {
          el.style.fontFamily = `"${p.font.family}", "Noto Sans CJK SC", sans-serif`;
          el.style.fontSize = p.font.size + 'px';
          el.style.color = p.font.color;
          el.style.textDecoration = p.font.underline ? 'underline' : 'none';
        }
      },
    };
  };

  B.image = () => {
    const el = EQ.el('div', 'eq-image');
    const img = EQ.el('img', '', el);
    img.alt = '';
    img.draggable = false;
    el.addEventListener('click', () => EQ.send({ type: 'click', control: el.dataset.name }));
    // Reachable with Tab and used with Enter or Space, as a button is.
    el.tabIndex = 0;
    el.setAttribute('role', 'button');
    el.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        EQ.send({ type: 'click', control: el.dataset.name });
      }
    });
    return {
      el,
      update(p) {
        if ('hint' in p) el.setAttribute('aria-label', p.hint || '');
        if ('stretch' in p) el.classList.toggle('eq-stretch', !!p.stretch);
        if ('picture' in p) {
          el.dataset.picture = String(p.picture);
          if (p.picture >= 0) img.src = `/res/icons/${p.picture}.jpg`;
        }
      },
    };
  };

  B.pagecontrol = () => {
    const el = EQ.el('div');
    let active = null;
    const show = () => {
      for (const child of el.children) child.style.display = child.dataset.name === active ? '' : 'none';
      el.dataset.active = active || '';
    };
    return {
      el,
      update(p) { if ('active' in p) { active = p.active; show(); } },
      afterChildren: show,
    };
  };

  B.tabsheet = () => ({ el: EQ.el('div') });

  // The client-side required marker: flagged beside the field while it is empty.
  function requiredMarker(ctl, isEmpty) {
    const mark = EQ.el('span', 'eq-required-mark', ctl.el);
    mark.textContent = '!';
    mark.title = '该输入项为必输项';
    let required = false;
    const check = () => ctl.el.classList.toggle('eq-invalid', required && isEmpty());
    return { set(v) { required = !!v; check(); }, check };
  }

  function editBuilder(numeric) {
    return () => {
      const el = EQ.el('div');
      const input = EQ.el('input', '', el);
      input.type = 'text';
      if (numeric) input.inputMode = 'numeric';
      const ctl = { el, colorTarget: input };
      let keyPress = false;
      let decimals = 0;
      const req = requiredMarker(ctl, () => input.value.trim() === '');
      input.addEventListener('input', () => { EQ.markDirty(el.dataset.name); req.check(); });
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter' && keyPress) {
          EQ.markDirty(el.dataset.name);
          EQ.send({ type: 'keypress', control: el.dataset.name, key: 13 });
        }
      });
      if (numeric)
        input.addEventListener('beforeinput', (e) => {
          // Digits and a sign, and a decimal point where the field takes decimals.
          if (e.data && (decimals > 0 ? /[^0-9+.-]/ : /[^0-9+-]/).test(e.data)) e.preventDefault();
        });
      ctl.value = () => ({ text: input.value });
      ctl.update = (p) => {
        if ('text' in p) { input.value = p.text == null ? '' : p.text; req.check(); }
        if ('emptyText' in p) input.placeholder = p.emptyText || '';
        if ('keyPress' in p) keyPress = !!p.keyPress;
        if ('decimals' in p) decimals = p.decimals || 0;
        if ('readOnly' in p) input.readOnly = !!p.readOnly;
        if ('selectAll' in p && p.selectAll) { input.focus(); input.select(); }
        if ('required' in p) req.set(p.required);
        if ('tabOrder' in p) input.tabIndex = p.tabOrder;
        if ('height' in p && p.height) input.style.height = p.height + 'px';
      };
      return ctl;
    };
  }
  B.edit = editBuilder(false);
  B.numberedit = editBuilder(true);

  B.combobox = () => {
    const el = EQ.el('div');
    const select = EQ.el('select', '', el);
    const ctl = { el, colorTarget: select };
    const req = requiredMarker(ctl, () => select.selectedIndex < 0);
    select.addEventListener('change', () => { EQ.markDirty(el.dataset.name); req.check(); });
    ctl.value = () => ({ itemIndex: select.selectedIndex });
    ctl.update = (p) => {
      if ('items' in p) {
        select.textContent = '';
        for (const text of p.items || []) {
          const o = EQ.el('option', '', select);
          o.textContent = text;
        }
        select.selectedIndex = -1;
      }
      if ('itemIndex' in p && p.itemIndex !== null) { select.selectedIndex = p.itemIndex; req.check(); }
      if ('required' in p) req.set(p.required);
      if ('tabOrder' in p) select.tabIndex = p.tabOrder;
    };
    return ctl;
  };

  B.button = () => {
    const el = EQ.el('div');
    const button = EQ.el('button', '', el);
    button.type = 'button';
    let mask = null;
    // A click whose request is still out is the one that counts: a double-click on 添加 adds once.
    let out = false;
    button.addEventListener('click', async () => {
      if (out) return;
      out = true;
      const hide = mask && mask.enabled ? EQ.showMask(mask.target, mask.message, mask.color, mask.opacity) : null;
      try { await EQ.send({ type: 'click', control: el.dataset.name }); } finally { out = false; if (hide) hide(); }
    });
    return {
      el,
      update(p) {
        if ('caption' in p) EQ.text(button, p.caption);
        if ('mask' in p) mask = p.mask;
        if ('tabOrder' in p) button.tabIndex = p.tabOrder;
      },
    };
  };

  B.popupmenu = () => {
    const el = EQ.el('div');
    el.style.display = 'none';
    return { el };
  };

  B.menuitem = () => {
    const el = EQ.el('div');
    // Reached with the arrows of its open menu (05-dialogs.js), not with Tab.
    el.tabIndex = -1;
    el.setAttribute('role', 'menuitem');
    el.addEventListener('click', () => {
      EQ.hideMenus();
      EQ.send({ type: 'click', control: el.dataset.name });
    });
    return {
      el,
      update(p) {
        if ('caption' in p) EQ.text(el, p.caption);
        if ('action' in p) el.dataset.action = p.action;
      },
    };
  };

  B.upload = () => {
    const el = EQ.el('div');
    const label = EQ.el('label', '', el);
    const input = EQ.el('input', '', el);
    input.type = 'file';
    // The caption is the button the keyboard reaches; the file input itself is invisible.
    input.tabIndex = -1;
    label.tabIndex = 0;
    label.setAttribute('role', 'button');
    let messages = {};
    label.addEventListener('click', (e) => { e.preventDefault(); input.click(); });
    label.addEventListener('keydown', (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      input.click();
    });
    input.addEventListener('change', async () => {
      const files = input.files ? Array.from(input.files) : [];
      input.value = '';
      if (!files.length) return;
      if (files.length > 1) {
        EQ.showError((messages.maxFilesError || 'You can upload maximum %d files.').replace('%d', '1'));
        return;
      }
      // A file over the server's limit would be cut off mid-way, which the browser reports only as
      // a broken connection: it is refused here with the server's own words.
      const limit = EQ.cfg.maxUploadBytes;
      if (limit && files[0].size > limit) {
        EQ.showError(`${messages.maxSizeError || 'File is bigger than maximum allowed size'} (${Math.floor(limit / 1048576)} MB); nothing was changed`);
        return;
      }
      const form = new FormData();
      form.append('file', files[0], files[0].name);
      // The whole page waits, as for any request, with the button's own texts.
      const hide = EQ.showMask(EQ.formName() || el.dataset.name,
        (messages.uploading || 'Uploading...') + ' ' + (messages.pleaseWait || 'Please Wait'), '#000', 0.2);
      try {
        await EQ.upload(el.dataset.name, form, { error: messages.uploadError, timeout: messages.uploadTimeout });
      } finally { hide(); }
    });
    return {
      el,
      update(p) {
        if ('caption' in p) EQ.text(label, p.caption);
        if ('messages' in p) messages = p.messages || {};
      },
    };
  };
})();
