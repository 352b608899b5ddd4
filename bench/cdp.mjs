// Chromium driven over its DevTools pipe with no client domain enabled but those a measurement
// asks for. A DevTools client that watches the network (as every Playwright page does) makes the
// browser keep a copy of each response body for it: at 100,000 rows that costs the page half a
// second that no user's browser spends. The page timings are taken here, without that client.
//
//   const browser = await launchPipeBrowser({ width: 1600, height: 900 });
//   const page = await browser.newPage(url);
//   await page.evaluate((x) => x + 1, 1); await page.send('Network.enable', {…});
//   const off = page.on('Network.responseReceived', (params) => …);
//   await browser.close();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromiumPath } from '../tests/e2e/harness.mjs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function launchPipeBrowser({ width = 1600, height = 900 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-cdp-'));
  const proc = spawn(chromiumPath, [
    '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--remote-debugging-pipe', `--user-data-dir=${profile}`, `--window-size=${width},${height}`, '--lang=zh-CN',
    'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  const [toBrowser, fromBrowser] = [proc.stdio[3], proc.stdio[4]];
  let nextId = 0;
  const waiting = new Map();
  const listeners = new Map(); // '<session>:<event>' → callbacks
  let pending = '';
  fromBrowser.on('data', (chunk) => {
    pending += chunk.toString('utf8');
    for (let end = pending.indexOf('\0'); end >= 0; end = pending.indexOf('\0')) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.method) {
        for (const fn of listeners.get(`${message.sessionId}:${message.method}`) || []) fn(message.params);
        continue;
      }
      const w = message.id && waiting.get(message.id);
      if (!w) continue;
      waiting.delete(message.id);
      if (message.error) w.reject(new Error(`${w.method}: ${message.error.message}`));
      else w.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
    const id = ++nextId;
    waiting.set(id, { resolve, reject, method });
    toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
  });

  async function newPage(url) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const page = {
      send: (method, params) => send(method, params, sessionId),
      on(event, fn) {
        const key = `${sessionId}:${event}`;
        listeners.set(key, [...(listeners.get(key) || []), fn]);
        return () => listeners.set(key, listeners.get(key).filter((f) => f !== fn));
      },
      // Runs fn(arg) in the page and resolves to its (awaited) value, as Playwright's evaluate does.
      async evaluate(fn, arg) {
        const expression = `(${fn})(${arg === undefined ? '' : JSON.stringify(arg)})`;
        const r = await page.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
        if (r.exceptionDetails) throw new Error(`in page: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
        return r.result.value;
      },
      // Resolves once fn(arg) is true in the page, checked every 20 ms.
      async waitFor(fn, arg, timeout = 60_000) {
        const start = Date.now();
        while (!(await page.evaluate(fn, arg).catch(() => false))) {
          if (Date.now() - start > timeout) throw new Error(`timed out waiting for ${fn}`);
          await sleep(20);
        }
      },
      close: () => send('Target.closeTarget', { targetId }),
    };
    await page.send('Page.navigate', { url });
    await page.waitFor(() => document.body && document.body.dataset.ready === '1');
    return page;
  }

  async function close() {
    await Promise.race([send('Browser.close'), sleep(5000)]).catch(() => {});
    await Promise.race([exited, sleep(5000)]);
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }
  return { newPage, close };
}
