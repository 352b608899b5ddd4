// An import cut short by kill -9 or by SIGTERM: after a restart the register holds the old rows,
// never a mix, and SQLite finds the file sound. Each kill waits for a sign of where the import is
// (its upload file appearing, the write-ahead log growing as the inserts spill out of the page
// cache), so it lands in the transfer or in the middle of the inserts however busy the machine is.
// SIGTERM interrupts the inserts instead of letting them finish. Plain HTTP, no browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { repoRoot, sql, startServer } from './harness.mjs';

const OLD_ROWS = 500;
// Far more than the page cache holds (10,000 pages), so that the inserts spill into the log long
// before their commit.
const NEW_ROWS = 2_000_000;

function csv(rows, marker) {
  const lines = ['UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注'];
  for (let i = 1; i <= rows; i++) lines.push(`${i},${marker},model ${i},2020-01-01,maker,100,ok,dept,`);
  return Buffer.from(lines.join('\r\n') + '\r\n', 'utf8');
}

async function openSession(url) {
  const page = await (await fetch(url, { headers: { Accept: 'text/html' } })).text();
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

// Polls test() every few milliseconds until it holds or ms have passed; whether it held.
async function until(test, ms) {
  for (const end = Date.now() + ms; Date.now() < end; ) {
    if (test()) return true;
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
  return test();
}

function size(file) {
  try {
    return fs.statSync(file).size;
  } catch {
    return 0;
  }
}

test('an import cut by kill -9 or SIGTERM leaves the old register', { timeout: 600_000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-crash-'));
  // The temp folder lies beside the executable.
  const temp = path.join(path.dirname(path.resolve(repoRoot, process.env.EQUIPREG_BIN || 'build/equipreg')), 'temp');
  const uploads = () => (fs.existsSync(temp) ? fs.readdirSync(temp).filter((f) => f.startsWith('upload-')) : []);
  const wal = path.join(dir, 'test1.Sqlite3-wal');
  const big = csv(NEW_ROWS, 'new');
  let server;
  try {
    server = await startServer({ cwd: dir });
    const first = await openSession(server.url);
    assert.equal((await upload(server.url, first, csv(OLD_ROWS, 'old'))).status, 200);

    const moments = [
      ['in the transfer', 'SIGKILL', () => uploads().length > 0],
      ['as the inserts spill', 'SIGKILL', (base) => size(wal) > base + 1024 * 1024],
      ['deep in the inserts', 'SIGKILL', (base) => size(wal) > base + 16 * 1024 * 1024],
      ['in the inserts', 'SIGTERM', (base) => size(wal) > base + 4 * 1024 * 1024],
    ];
    for (const [when, signal, reached] of moments) {
      let base = size(wal);
      let answered = false;
      let pending;
      // An upload whose request failed before the moment came (the connection dropped) is sent
      // again, a few times, and the reason is told: the moment is what this test is about.
      for (let attempt = 1; ; attempt++) {
        const id = await openSession(server.url).catch((e) => {
          const ended = server.proc.exitCode ?? server.proc.signalCode;
          const said = server.output().trim().split('\n').slice(-3).join(' | ');
          throw new Error(`${when}: no session opened (${e.cause?.code ?? e.message}); the server${ended === null ? '' : ` ended (${ended}) and`} said: ${said}`);
        });
        let failed = null;
        pending = upload(server.url, id, big)
          .then(() => (answered = true))
          .catch((e) => (failed = e));
        assert.ok(await until(() => reached(base) || answered || failed, 120_000), `${when}: never reached`);
        if (answered && attempt < 3) {
          // The test did not get to look while the whole import ran (a busy machine held it up):
          // the old register is put back and the import sent again.
          t.diagnostic(`${when}: the import ended before the test saw the moment, sent again`);
          const again = await openSession(server.url);
          assert.equal((await upload(server.url, again, csv(OLD_ROWS, 'old'))).status, 200);
          answered = false;
          base = size(wal);
          continue;
        }
        if (!failed || reached(base) || answered) break;
        // The server logs what it made of the cut request a moment after the client saw it fail.
        const heard = server.output().length;
        await until(() => server.output().length > heard, 3_000);
        const said = server.output().trim().split('\n').slice(-3).join(' | ');
        const ended = server.proc.exitCode ?? server.proc.signalCode;
        t.diagnostic(`${when}: the upload failed before the moment (${failed.cause?.code ?? failed.message}; the server${ended === null ? '' : ` ended (${ended}) and`} said: ${said}), sent again`);
        assert.equal(ended, null, `${when}: the server ended by itself`);
        assert.ok(attempt < 3, `${when}: the upload failed ${attempt} times: ${failed.cause?.code ?? failed.message}`);
      }
      assert.ok(!answered, `${when}: the import had ended before the kill`);
      const exited = new Promise((resolve) => server.proc.once('exit', resolve));
      const sent = Date.now();
      server.proc.kill(signal);
      await exited;
      // Bounded only against a hang; that the stop interrupts the inserts shows in the register.
      if (signal === 'SIGTERM') assert.ok(Date.now() - sent < 30_000, `SIGTERM took ${Date.now() - sent} ms`);
      await pending;

      const state = inspect(dir);
      assert.equal(state.integrity, 'ok', `${signal} ${when}`);
      assert.ok(
        state.rows === OLD_ROWS && state.markers === 'old',
        `${signal} ${when}: ${state.rows} rows, markers ${state.markers}`,
      );
      historyAgrees(dir, state, `${signal} ${when}`);
      server = await startServer({ cwd: dir });
    }
    // Left alone, the same file replaces the register: the old rows above were the cut import's.
    const last = await openSession(server.url);
    assert.equal((await upload(server.url, last, big)).status, 200);
    await server.stop();
    const state = inspect(dir);
    assert.equal(state.rows, NEW_ROWS);
    assert.equal(state.markers, 'new');
    historyAgrees(dir, state, 'the finished import');

    // The undo of that import, cut by kill -9 while it writes (the log growing from empty after a
    // clean start): the import stays, and the history still says so.
    server = await startServer({ cwd: dir });
    const undoer = await openSession(server.url);
    const imported = Number(sql(dir, 'SELECT MAX(id) FROM EquipReg_History'));
    let undone = false;
    const undo = fetch(`${server.url}s/${undoer}/event`, {
      method: 'POST',
      body: JSON.stringify({ seq: 1, values: {}, event: { type: 'undo', control: 'HistoryView1', id: imported } }),
    })
      .then(() => (undone = true))
      .catch(() => null);
    assert.ok(await until(() => size(wal) > 4 * 1024 * 1024 || undone, 120_000), 'the undo: never reached');
    assert.ok(!undone, 'the undo had ended before the kill');
    const killed = new Promise((resolve) => server.proc.once('exit', resolve));
    server.proc.kill('SIGKILL');
    await killed;
    await undo;
    const afterUndo = inspect(dir);
    assert.equal(afterUndo.integrity, 'ok', 'SIGKILL in the undo');
    assert.ok(afterUndo.rows === NEW_ROWS && afterUndo.markers === 'new', `SIGKILL in the undo: ${afterUndo.rows} rows`);
    historyAgrees(dir, afterUndo, 'SIGKILL in the undo');
    assert.equal(Number(sql(dir, 'SELECT MAX(id) FROM EquipReg_History')), imported, 'the cut undo left no operation');
    // No leftover of a killed upload survives the next start.
    server = await startServer({ cwd: dir });
    await server.stop();
    assert.deepEqual(uploads(), []);
  } finally {
    await server?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
