// Enter in a filter field of the query page or in its search field runs the query, as a click on
// "查询" does (with its screen mask).
(function () {
  'use strict';
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.isComposing || e.repeat) return;
    const t = e.target;
    if (!t || !t.closest || !(t.matches('input, select'))) return;
    if (!t.closest('[data-name=UniSimplePanel2], [data-name=SearchEdit]')) return;
    const button = document.querySelector('[data-name=UniButton2] button');
    if (!button) return;
    e.preventDefault();
    button.click();
  });
})();
