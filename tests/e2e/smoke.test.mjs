// The server starts in an empty folder, serves the main form, and the browser shows it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { navigationResponse, pageErrors, screenshot, startApp } from './harness.mjs';

test('the main form opens in the browser', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);

  const response = navigationResponse(page);
  assert.equal(response.status(), 200);
  assert.equal(await response.headerValue('server'), 'New Application');
  assert.equal(await page.title(), 'New Application');
  assert.deepEqual(pageErrors(page), []);
  assert.ok(fs.existsSync(path.join(server.cwd, 'test1.Sqlite3')), 'database file in the working folder');

  // Screen readers name the header icons by their words and the fields (entry page and query
  // filters alike) by their captions.
  for (const word of ['查改', '增加', '字典', '关于'])
    assert.equal(await page.getByRole('button', { name: word, exact: true }).count(), 1, word);
  assert.equal(await page.getByRole('textbox', { name: '购入日期', exact: true, includeHidden: true }).count(), 2);
  assert.equal(await page.getByRole('combobox', { name: '所属部门', exact: true, includeHidden: true }).count(), 2);

  await screenshot(page, 'smoke');
});
