// The server starts in an empty folder, serves the main form, and the browser shows it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { launchBrowser, navigationResponse, openApp, pageErrors, screenshot, startServer } from './harness.mjs';

test('the main form opens in the browser', { timeout: 120_000 }, async (t) => {
  const server = await startServer();
  let context;
  t.after(async () => {
    await context?.close();
    await server.stop();
  });
  context = await launchBrowser();

  const page = await openApp(context, server.url);

  const response = navigationResponse(page);
  assert.equal(response.status(), 200);
  assert.equal(await response.headerValue('server'), 'New Application');
  assert.equal(await page.title(), 'New Application');
  assert.deepEqual(pageErrors(page), []);
  assert.ok(fs.existsSync(path.join(server.cwd, 'test1.Sqlite3')), 'database file in the working folder');

  await screenshot(page, 'smoke');
});
