// Another web page must not take the office's thirty places. On a plain-http address that is not
// this machine's own, Chromium sends no Fetch Metadata (Sec-Fetch-*), so the server has to tell a
// page load from an image or script tag by what the request accepts. Both names below resolve to
// loopback inside this browser only (--host-resolver-rules), so the browser treats them as the
// remote, non-trustworthy origins an office network has.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { freePort, launchBrowser, startServer } from './harness.mjs';

const opened = (server) => (server.output().match(/session opened/g) ?? []).length;

test('a cross-site page of image and script tags opens no session; a navigation does', async (t) => {
  const server = await startServer();
  const sitePort = await freePort();
  const office = `http://office-pc:${server.port}/`;
  const tags = Array.from({ length: 35 }, (_, i) =>
    i % 5 === 4 ? `<script src="${office}?s${i}"></script>` : `<img src="${office}?i${i}">`,
  ).join('\n');
  const site = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>other site</title>${tags}`);
  });
  await new Promise((resolve) => site.listen(sitePort, '127.0.0.1', resolve));
  let context;
  t.after(async () => {
    await context?.close();
    site.close();
    await server.stop();
  });
  context = await launchBrowser({
    args: ['--host-resolver-rules=MAP office-pc 127.0.0.1, MAP other-site.example 127.0.0.1'],
  });
  const page = await context.newPage();
  const seen = [];
  page.on('request', (request) => {
    if (request.url().startsWith(office)) seen.push(request);
  });
  // Every tag's request has been answered once the network is idle.
  await page.goto(`http://other-site.example:${sitePort}/`, { waitUntil: 'networkidle' });
  assert.equal(seen.length, 35, 'every tag asked the server');
  const headers = await seen[0].allHeaders();
  assert.equal(headers['sec-fetch-dest'], undefined, 'the browser sent no Fetch Metadata here');
  assert.equal(opened(server), 0, server.output());

  // The office's own users still open the application by its name.
  const app = await context.newPage();
  await app.goto(office);
  await app.locator('[data-name=MainForm]').waitFor({ state: 'visible', timeout: 15_000 });
  assert.equal(opened(server), 1, server.output());
});
