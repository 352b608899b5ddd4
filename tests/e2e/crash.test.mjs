// An import cut short by kill -9 or by SIGTERM: after a restart the register holds either the old
// rows or the new ones, never a mix, and SQLite finds the file sound. SIGTERM ends the process
// within 3 s even with an import running. Plain HTTP, no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, sql, startServer } from './harness.mjs';

const OLD_ROWS = 500;
const NEW_ROWS = 600_000;

function csv(rows, marker) {
  const lines = ['UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注'];
  for (let i = 1; i <= rows; i++) lines.push(`${i},${marker},model ${i},2020-01-01,maker,100,ok,dept,`);
  return Buffer.from(lines.join('\r\n') + '\r\n', 'utf8');
}

async function openSession(url) {
  const page = await (await fetch(url)).text();
  const id = /"session":"([0-9a-f]{32})"/.exec(page)?.[1];
  assert.ok(id, 'the page names its session');
  await fetch(`${url}s/${id}/event`, { method: 'POST', body: '{"event":{"type":"init"}}' });
  return id;
}

function upload(url, id, bytes) {
  const form = new FormData();
  form.append('file', new Blob([bytes]), 'MainTable.CSV');
  return fetch(`${url}s/${id}/upload/UniFileUploadButton1`, { method: 'POST', body: form });
}

// [row count, distinct markers, integrity] of the register file, read by SQLite's own shell.
function inspect(dir) {
  return {
    rows: Number(sql(dir, 'SELECT COUNT(*) FROM MainTable')),
    markers: sql(dir, 'SELECT DISTINCT 设备类型 FROM MainTable'),
    integrity: sql(dir, 'PRAGMA integrity_check'),
  };
}

// The register and its history agree: the newest operation on MainTable (an import or the undo of
// one) says how many rows the table holds now.
function historyAgrees(dir, state, what) {
  const newest = sql(dir, "SELECT rows FROM EquipReg_History WHERE tbl = 'MainTable' ORDER BY id DESC LIMIT 1");
  assert.equal(Number(newest), state.rows, `${what}: the history's newest operation holds ${newest} rows`);
}

test('an import cut by kill -9 or SIGTERM leaves the old or the new register', { timeout: 240_000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-crash-'));
  const big = csv(NEW_ROWS, 'new');
  try {
    let server = await startServer({ cwd: dir });
    const first = await openSession(server.url);
    assert.equal((await upload(server.url, first, csv(OLD_ROWS, 'old'))).status, 200);

    // Moments after the upload starts: during the transfer, early and late in the inserts.
    const moments = [[50, 'SIGKILL'], [300, 'SIGKILL'], [700, 'SIGKILL'], [1200, 'SIGKILL'], [400, 'SIGTERM']];
    const seen = new Set();
    for (const [ms, signal] of moments) {
      const id = await openSession(server.url);
      const pending = upload(server.url, id, big).catch(() => null);
      await new Promise((resolve) => setTimeout(resolve, ms));
      const exited = new Promise((resolve) => server.proc.once('exit', resolve));
      const sent = Date.now();
      server.proc.kill(signal);
      await exited;
      if (signal === 'SIGTERM') assert.ok(Date.now() - sent < 3000, `SIGTERM took ${Date.now() - sent} ms`);
      await pending;

      const state = inspect(dir);
      assert.equal(state.integrity, 'ok', `${signal} at ${ms} ms`);
      assert.ok(
        (state.rows === OLD_ROWS && state.markers === 'old') || (state.rows === NEW_ROWS && state.markers === 'new'),
        `${signal} at ${ms} ms: ${state.rows} rows, markers ${state.markers}`,
      );
      historyAgrees(dir, state, `${signal} at ${ms} ms`);
      seen.add(state.markers);
      // Back to the old register for the next round, through a restarted server.
      server = await startServer({ cwd: dir });
      if (state.markers === 'new') {
        const again = await openSession(server.url);
        assert.equal((await upload(server.url, again, csv(OLD_ROWS, 'old'))).status, 200);
      }
    }
    await server.stop();
    // No leftover of a killed upload survives the next start (the temp folder lies beside the
    // executable).
    const temp = path.join(path.dirname(path.resolve(repoRoot, process.env.EQUIPREG_BIN || 'build/equipreg')), 'temp');
    assert.deepEqual(fs.readdirSync(temp).filter((f) => f.startsWith('upload-')), []);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
