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

  await screenshot(page, 'smoke');
});
