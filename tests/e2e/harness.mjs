// Helpers for the browser tests (node:test + playwright-core driving Debian's Chromium).
//
//   const server = await startServer();          // own port, own empty working folder
//   const context = await launchBrowser();       // fresh profile
//   const page = await openApp(context, server.url);
//   ...
//   await context.close(); await server.stop();
//
// EQUIPREG_BIN names the server executable (default: build/equipreg in the repository).
// EQUIPREG_E2E_VERBOSE=1 echoes the server's output.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const chromiumPath = process.env.EQUIPREG_CHROMIUM || '/usr/bin/chromium';
export const resultsDir = path.join(repoRoot, 'test-results');

const STARTUP_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 10_000;

// Servers still running when the test process exits are killed, so none outlives its test file.
const liveServers = new Set();
process.on('exit', () => {
  for (const proc of liveServers) {
    try {
      proc.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
});

function removeDir(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  } catch {
    // best effort: a leftover temp folder must not fail a test
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Resolves to `value` after `ms`, without keeping the process alive. */
const timeout = (ms, value) =>
  new Promise((resolve) => {
    setTimeout(() => resolve(value), ms).unref();
  });

/** A TCP port on 127.0.0.1 that was free a moment ago. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Resolves true when a TCP connection to 127.0.0.1:port is accepted (no HTTP request is sent). */
function canConnect(port) {
  return new Promise((resolve) => {
    const sock = net.connect({ host: '127.0.0.1', port });
    const done = (ok) => {
      sock.destroy();
      resolve(ok);
    };
    sock.setTimeout(1000, () => done(false));
    sock.once('connect', () => done(true));
    sock.once('error', () => done(false));
  });
}

/**
 * Starts the server on a free port (or on `port`, to come back where a stopped one was) in a fresh
 * temporary folder (or in `cwd`), and waits until
 * the port accepts connections. The readiness check only connects: a GET / would open a session.
 * Returns {port, url, cwd, proc, output(), stop()}; stop() sends SIGTERM, waits for the exit and
 * resolves to {code, signal}.
 */
export async function startServer({ cwd, port: wanted, args = [], env = {} } = {}) {
  const bin = path.resolve(repoRoot, process.env.EQUIPREG_BIN || 'build/equipreg');
  if (!fs.existsSync(bin)) {
    throw new Error(`server executable not found: ${bin} (build it, or set EQUIPREG_BIN)`);
  }
  const ownDir = !cwd;
  const dir = cwd ?? fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-e2e-'));
  const port = wanted ?? (await freePort());
  const proc = spawn(bin, ['--port', String(port), ...args], {
    cwd: dir,
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  liveServers.add(proc);

  let log = '';
  const collect = (chunk) => {
    log += chunk.toString();
    if (log.length > 200_000) log = log.slice(-100_000);
    if (process.env.EQUIPREG_E2E_VERBOSE) process.stderr.write(chunk);
  };
  proc.stdout.on('data', collect);
  proc.stderr.on('data', collect);

  const exited = new Promise((resolve) => {
    proc.once('exit', (code, signal) => {
      liveServers.delete(proc);
      resolve({ code, signal });
    });
  });
  let exitStatus = null;
  exited.then((status) => {
    exitStatus = status;
  });
  let spawnError = null;
  proc.once('error', (err) => {
    spawnError = err;
  });

  let stopped = null;
  const stop = () => {
    stopped ??= (async () => {
      if (exitStatus === null && !spawnError) {
        proc.kill('SIGTERM');
        const status = await Promise.race([exited, timeout(STOP_TIMEOUT_MS, null)]);
        if (status === null) {
          proc.kill('SIGKILL');
          await exited;
        }
      }
      if (ownDir) removeDir(dir);
      return exitStatus ?? { code: null, signal: null };
    })();
    return stopped;
  };

  const deadline = Date.now() + STARTUP_TIMEOUT_MS;
  for (;;) {
    if (spawnError) {
      await stop();
      throw new Error(`could not start ${bin}: ${spawnError.message}`);
    }
    if (exitStatus !== null) {
      await stop();
      throw new Error(
        `server exited during start-up (code ${exitStatus.code}, signal ${exitStatus.signal})\n${log}`,
      );
    }
    if (await canConnect(port)) break;
    if (Date.now() > deadline) {
      await stop();
      throw new Error(`server did not accept connections on port ${port} within ${STARTUP_TIMEOUT_MS} ms\n${log}`);
    }
    await sleep(50);
  }

  return { port, url: `http://127.0.0.1:${port}/`, cwd: dir, proc, output: () => log, stop };
}

/**
 * Launches Chromium headless with a fresh profile folder, removed when the context closes.
 * Returns a playwright BrowserContext; close it with `await context.close()`.
 */
export async function launchBrowser({ viewport = { width: 1280, height: 800 }, locale = 'zh-CN', args = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        ...args,
      ],
      viewport,
      locale,
    });
  } catch (err) {
    removeDir(profile);
    throw err;
  }
  // The profile is removed once Chromium has exited, whichever way the context is closed.
  const close = context.close.bind(context);
  context.close = async (options) => {
    await close(options);
    removeDir(profile);
  };
  context.once('close', () => removeDir(profile));
  return context;
}

const navigationResponses = new WeakMap();
const errorsByPage = new WeakMap();

/**
 * Opens a new page on `url` and waits until the main form ([data-name=MainForm]) is visible.
 * Uncaught page errors from then on are kept: see pageErrors().
 */
export async function openApp(context, url, { timeout = 15_000 } = {}) {
  const page = await context.newPage();
  const errors = [];
  errorsByPage.set(page, errors);
  page.on('pageerror', (err) => errors.push(err.message));
  const response = await page.goto(url, { timeout });
  navigationResponses.set(page, response);
  await page.locator('[data-name=MainForm]').waitFor({ state: 'visible', timeout });
  return page;
}

/** The HTTP response of the navigation openApp() made for `page`. */
// A server in a fresh folder, a browser, and the app open in it; all of it ends with the test.
export async function startApp(t, serverOptions = {}) {
  const server = await startServer(serverOptions);
  let context;
  t.after(async () => {
    await context?.close();
    await server.stop();
  });
  context = await launchBrowser();
  const page = await openApp(context, server.url);
  return { server, context, page };
}

export function navigationResponse(page) {
  return navigationResponses.get(page) ?? null;
}

/** Messages of uncaught errors thrown in `page` since openApp(). */
export function pageErrors(page) {
  return errorsByPage.get(page) ?? [];
}

/** Saves a full-page screenshot as test-results/<name>.png and returns its path. */
export async function screenshot(page, name) {
  fs.mkdirSync(resultsDir, { recursive: true });
  const file = path.join(resultsDir, `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

/** Runs SQL on the database in `dir` (a server's working folder) and returns its output, trimmed. */
export function sql(dir, text) {
  return execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(dir, 'test1.Sqlite3'), text]).toString().trim();
}

/** A value as an SQL literal: null as NULL, a number as it is, anything else as quoted text. */
function literal(value) {
  if (value === null) return 'NULL';
  if (typeof value === 'number') return String(value);
  return `'${String(value).replaceAll("'", "''")}'`;
}

/**
 * Fills the database in `dir` (after the first session has created the tables): the names of the
 * three dictionaries, numbered by the database from 1, and MainTable records, each its nine values
 * in column order (a null UUID is numbered by the database).
 */
export function seed(dir, { types = [], states = [], orgs = [], records = [] }) {
  const statements = [];
  const rows = (values) => values.map((row) => `(${row.map(literal).join(', ')})`).join(',\n');
  for (const [table, column, names] of [['ZD_Item', 'ItemName', types], ['ZD_State', 'State', states], ['ZD_Org', 'Organize', orgs]]) {
    if (names.length) statements.push(`INSERT INTO ${table} (${column}) VALUES ${rows(names.map((n) => [n]))};`);
  }
  if (records.length) statements.push(`INSERT INTO MainTable VALUES ${rows(records)};`);
  sql(dir, statements.join('\n'));
}

/** Resolves when the page has no request out and none queued. */
export const idle = (page) => page.evaluate(() => window.EQ.idle());

/** Clicks a page's icon and waits until its sheet shows and the page's requests are answered. */
export async function enter(page, icon, sheet) {
  await page.locator(`[data-name=${icon}]`).click();
  await page.locator(`[data-name=UniPageControl1][data-active=${sheet}]`).waitFor();
  await idle(page);
}

export const grid = (page, name) => page.locator(`[data-name=${name}]`);
/** The keys of a grid's rows as the page shows them, in order. */
export const keys = (page, name) =>
  grid(page, name).locator('.eq-row').evaluateAll((rows) => rows.map((r) => r.dataset.key));
export const cellText = (page, name, key, field) =>
  grid(page, name).locator(`.eq-row[data-key="${key}"] [data-field="${field}"]`).textContent();

/**
 * Chooses one file for an upload button as the user does; `content` is a Buffer or text (sent as
 * UTF-8). Returns once the file is chosen, before the upload is answered.
 */
export async function upload(page, button, name, content) {
  const [chooser] = await Promise.all([
    page.waitForEvent('filechooser'),
    page.locator(`[data-name=${button}] label`).click(),
  ]);
  assert.equal(chooser.isMultiple(), false);
  const buffer = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8');
  await chooser.setFiles({ name, mimeType: 'text/csv', buffer });
}
