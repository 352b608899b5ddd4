// An office's first day, as its administrator and a user meet it: the server started from a data
// folder with the office's settings file, the about page showing the office's texts as text, the
// dictionaries and the register imported from UTF-8 files without a byte-order mark (what
// spreadsheet tools write), a browser's "MainTable (1).CSV" refused with the names that are taken,
// and the log telling the administrator what happened without any cell value in it.
// With EQUIPREG_DOCS=1 the pictures of the four pages are also written to docs/ for the README.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import {
  cellText, enter, freePort, idle, keys, launchBrowser, openApp, pageErrors, repoRoot, screenshot, sql, startServer, upload,
} from './harness.mjs';

// The README's pictures: the page at the form's design size, small enough to keep in the repository.
async function picture(page, name) {
  await screenshot(page, `office-${name}`);
  if (process.env.EQUIPREG_DOCS === '1') {
    fs.mkdirSync(path.join(repoRoot, 'docs'), { recursive: true });
    await page.screenshot({ path: path.join(repoRoot, 'docs', `${name}.png`) });
  }
}

const MAIN = [
  'UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注',
  '1,台式电脑,ThinkCentre M720,2021-03-15,联想,4800,在用,财务部,三楼 301',
  '2,激光打印机,HP LaserJet M254,2020-11-02,惠普,2300,维修,行政部,卡纸',
  '3,台式电脑,OptiPlex 7090,2022-06-20,戴尔,5200,在用,技术部,',
  '4,投影仪,EB-X51,2019-09-09,爱普生,3600,闲置,行政部,会议室',
  '',
].join('\r\n');

test('an office: settings, UTF-8 imports from a spreadsheet, refused names, the log', { timeout: 180_000 }, async (t) => {
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-office-'));
  fs.writeFileSync(path.join(dataFolder, 'equipreg.ini'),
    '# 关于页面\nauthor = 设备科 王工\ncontact = 010-8888-6666\nfeedback = https://intranet.example.cn/feedback\n');
  const server = await startServer({ cwd: dataFolder });
  const context = await launchBrowser({ viewport: { width: 1000, height: 560 } });
  t.after(async () => {
    await context.close();
    await server.stop();
    fs.rmSync(dataFolder, { recursive: true, force: true });
  });

  const page = await openApp(context, server.url);
  await idle(page);
  assert.equal(await page.locator('[data-name=Version]').textContent(), '设备科 王工');
  assert.equal(await page.locator('[data-name=ContactLabel]').textContent(), '010-8888-6666');
  await picture(page, 'about');

  // Dictionaries first, each from a UTF-8 file without a mark, through the dictionary page.
  await enter(page, 'Image3', 'UniTabSheet3');
  await upload(page, 'UniFileUploadButton4', 'ZD_Item.csv', 'ID,ItemName\r\n1,台式电脑\r\n2,激光打印机\r\n3,投影仪\r\n');
  await idle(page);
  await upload(page, 'UniFileUploadButton5', 'ZD_State.csv', 'ID,State\r\n1,在用\r\n2,维修\r\n3,闲置\r\n');
  await idle(page);
  await upload(page, 'UniFileUploadButton6', 'ZD_Org.csv', 'ID,Organize\r\n1,财务部\r\n2,行政部\r\n3,技术部\r\n');
  await idle(page);
  assert.equal(await page.locator('[data-role=error]').count(), 0);
  assert.equal(await cellText(page, 'UniDBGrid4', 2, 'ItemName'), '激光打印机');
  assert.equal(await cellText(page, 'UniDBGrid6', 3, 'Organize'), '技术部');
  await picture(page, 'dictionary');

  // The register, then the same file as a browser saves its second download: refused, saying
  // which names are taken, and nothing changes.
  await enter(page, 'Image1', 'UniTabSheet1');
  await upload(page, 'UniFileUploadButton1', 'MainTable.csv', MAIN);
  await idle(page);
  assert.equal(await page.locator('[data-role=error]').count(), 0);
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['1', '2', '3', '4']);
  assert.equal(await cellText(page, 'UniDBGrid1', 2, '设备类型'), '激光打印机');
  await picture(page, 'query');

  await upload(page, 'UniFileUploadButton1', 'MainTable (1).CSV', MAIN.replace('联想', '华为'));
  await idle(page);
  const error = page.locator('[data-role=error]');
  await error.waitFor();
  assert.match(await error.locator('[data-role=text]').textContent(),
    /"MainTable \(1\)".*MainTable\.CSV、ZD_Item\.CSV、ZD_State\.CSV、ZD_Org\.CSV/);
  await error.locator('[data-button=OK]').click();
  assert.equal(sql(dataFolder, "SELECT count(*) FROM MainTable WHERE 购入厂家 = '华为'"), '0');

  await enter(page, 'Image2', 'UniTabSheet2');
  await picture(page, 'entry');
  assert.deepEqual(pageErrors(page), []);

  const status = await server.stop();
  assert.equal(status.code, 0);
  // What the administrator reads: start-up with the addresses, the session, every import with
  // its figures, the refusal and the error the user saw (the file name in it masked), shutdown.
  const log = server.output();
  const line = (pattern) => assert.match(log, new RegExp(`^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ${pattern}$`, 'm'));
  line(`\\[-\\] equipreg \\S+ started on port ${server.port}, data folder .*equipreg-office-.*`);
  // Only addresses another computer can use; without one, a line that says so.
  line(`\\[-\\] (other computers reach it at( http://\\d+\\.\\d+\\.\\d+\\.\\d+:${server.port}/)+|no network address besides loopback: only this computer reaches it, at http://127\\.0\\.0\\.1:${server.port}/)`);
  assert.doesNotMatch(log, /other computers reach it at.*127\.0\.0\.1/);
  line('\\[[0-9a-f]{6}\\] session opened \\(1 of 30\\)');
  line('\\[[0-9a-f]{6}\\] import ZD_Item: 3 rows \\(\\d+ before\\), 61 bytes, \\d+ ms');
  line('\\[[0-9a-f]{6}\\] import MainTable: 4 rows \\(\\d+ before\\), \\d+ bytes, \\d+ ms');
  line('\\[[0-9a-f]{6}\\] import refused \\(the file name is no table\'s\\), \\d+ ms');
  line('\\[[0-9a-f]{6}\\] error shown: 不允许导入的表: "…"。.*');
  line('\\[[0-9a-f]{6}\\] session ended \\(server stopping\\)');
  line('\\[-\\] stopped');
  for (const value of ['台式电脑', 'ThinkCentre', '财务部', '卡纸'])
    assert.ok(!log.includes(value), `the log holds the cell value ${value}`);
});

test('settings are shown as text, and their feedback address opens from the link', { timeout: 180_000 }, async (t) => {
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-office-'));
  fs.writeFileSync(path.join(dataFolder, 'equipreg.ini'),
    'author = <img src=x onerror="document.title=1">王工\ncontact = <b>110</b>\nfeedback = https://feedback.example.cn/fb?a=1&b=2\n');
  const server = await startServer({ cwd: dataFolder });
  const context = await launchBrowser();
  t.after(async () => {
    await context.close();
    await server.stop();
    fs.rmSync(dataFolder, { recursive: true, force: true });
  });
  await context.route('https://feedback.example.cn/**', (route) => route.fulfill({ body: 'ok', contentType: 'text/plain' }));
  const page = await openApp(context, server.url);
  await idle(page);
  assert.equal(await page.locator('[data-name=Version]').textContent(), '<img src=x onerror="document.title=1">王工');
  assert.equal(await page.locator('[data-name=ContactLabel]').textContent(), '<b>110</b>');
  assert.equal(await page.locator('[data-name=MainForm] img[src=x], [data-name=MainForm] b').count(), 0);
  const [popup] = await Promise.all([page.waitForEvent('popup'), page.locator('[data-name=Label16]').click()]);
  await popup.waitForLoadState();
  assert.equal(popup.url(), 'https://feedback.example.cn/fb?a=1&b=2');
  assert.deepEqual(pageErrors(page), []);
});

test('a bad settings file stops the start naming file and line; --version', async () => {
  const bin = path.resolve(repoRoot, process.env.EQUIPREG_BIN || 'build/equipreg');
  const dataFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-office-'));
  try {
    fs.writeFileSync(path.join(dataFolder, 'equipreg.ini'), 'author = 王工\nautor = 李工\n');
    const run = spawnSync(bin, ['--port', String(await freePort())], { cwd: dataFolder, encoding: 'utf8', timeout: 10_000 });
    assert.equal(run.status, 2, run.stderr);
    assert.match(run.stderr, /equipreg\.ini line 2: unknown name "autor"/);
    assert.ok(!fs.existsSync(path.join(dataFolder, 'test1.Sqlite3')), 'nothing was served');
  } finally {
    fs.rmSync(dataFolder, { recursive: true, force: true });
  }
  const version = spawnSync(bin, ['--version'], { encoding: 'utf8', timeout: 10_000 });
  assert.equal(version.status, 0);
  assert.match(version.stdout, /^equipreg \d+\.\d+\.\d+\n$/);
});
