// The session's end in Chromium: the notice of its last minute, which any click takes away while
// keeping the session; and what was typed on the entry page and into the query page's filters,
// offered again (never sent by itself) in the tab's next session after the server restarted.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';
import { enter, idle, launchBrowser, openApp, pageErrors, screenshot, seed, sql, startApp, startServer } from './harness.mjs';

const IDLE_TEXT = '会话将在 60 秒后结束，点击任意处继续';
const MINUTE = 60_000;

test('the idle notice comes in the last minute, and a click takes it away and keeps the session', { timeout: 120_000 }, async (t) => {
  const server = await startServer();
  const context = await launchBrowser();
  t.after(async () => {
    await context.close();
    await server.stop();
  });
  // The page's clock is the test's: ten minutes pass in a moment. The server's do not, so the
  // session is alive whatever the page believes; what is checked is when the page speaks and that
  // the click reaches the server.
  await context.clock.install();
  const page = await openApp(context, server.url);
  await enter(page, 'Image2', 'UniTabSheet2');
  const notice = page.locator('[data-role=idle]');

  await page.clock.fastForward(8 * MINUTE + 50_000);
  await page.waitForTimeout(1500);
  assert.equal(await notice.count(), 0, 'not before the last minute');
  await page.clock.fastForward(15_000);
  await notice.waitFor();
  assert.equal(await notice.textContent(), IDLE_TEXT);
  await screenshot(page, 'session-idle-notice');

  // A click on nothing in particular (the header band) takes the notice away with a request.
  const request = page.waitForRequest((r) => r.url().endsWith('/event') && r.method() === 'POST');
  await page.locator('[data-name=Panel1]').click({ position: { x: 900, y: 60 } });
  await request;
  await notice.waitFor({ state: 'detached' });
  await idle(page);

  // The session's ten minutes start again from that request.
  await page.clock.fastForward(8 * MINUTE + 50_000);
  await page.waitForTimeout(1500);
  assert.equal(await notice.count(), 0, 'the click gave the session its ten minutes again');
  await page.clock.fastForward(15_000);
  await notice.waitFor();
  // A key press keeps it too, and the page goes on working.
  await page.keyboard.press('Shift');
  await notice.waitFor({ state: 'detached' });
  await page.locator('[data-name=Image1]').click();
  await page.locator('[data-name=UniPageControl1][data-active=UniTabSheet1]').waitFor();
  assert.equal(await page.locator('[data-role=caption]').textContent(), '查改查改');
  assert.deepEqual(pageErrors(page), []);
});

test('typed entry values and query filters come back in the next session of the tab, unsent', { timeout: 120_000 }, async (t) => {
  // A folder of the test's own: the server that stops must not take the database with it.
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'equipreg-e2e-'));
  let { server, page } = await startApp(t, { cwd });
  t.after(async () => {
    await server.stop(); // the one running by then
    fs.rmSync(cwd, { recursive: true, force: true });
  });
  seed(cwd, { types: ['电脑', '打印机'], states: ['在用', '报废'], orgs: ['财务部', '技术部'] });

  await enter(page, 'Image1', 'UniTabSheet1');
  await page.fill('[data-name=UniEdit9] input', '联想');
  await page.selectOption('[data-name=UniComboBox6] select', { label: '技术部' });
  await page.fill('[data-name=SearchEdit] input', 'X1');
  await enter(page, 'Image2', 'UniTabSheet2');
  const typed = {
    UniEdit1: 'ThinkPad X1', UniEdit2: '2024-03-01', UniEdit3: '联想', uniEdit4: '8999', UniEdit5: '含底座,HDMI线', uniEdit6: '2',
  };
  for (const [name, text] of Object.entries(typed)) await page.fill(`[data-name=${name}] input`, text);
  await page.selectOption('[data-name=UniComboBox1] select', { label: '打印机' });
  await page.selectOption('[data-name=UniComboBox2] select', { label: '报废' });
  await page.selectOption('[data-name=UniComboBox3] select', { label: '技术部' });

  // The server restarts on the same address; the tab comes back to it with a new session.
  const port = server.port;
  assert.equal((await server.stop()).code, 0);
  server = await startServer({ cwd, port });
  await page.goto(server.url);
  await page.locator('[data-name=MainForm]').waitFor();

  // The query page's filters are back, and the page says where they came from.
  await enter(page, 'Image1', 'UniTabSheet1');
  const chosen = (name) => page.locator(`[data-name=${name}] select`).evaluate((s) => s.selectedOptions[0]?.textContent);
  assert.equal(await page.locator('[data-name=UniEdit9] input').inputValue(), '联想');
  assert.equal(await chosen('UniComboBox6'), '技术部');
  assert.equal(await page.locator('[data-name=SearchEdit] input').inputValue(), 'X1');
  // Only what the user typed: the filters' own start texts are no typing.
  assert.equal(await page.locator('[data-name=UniEdit7] input').inputValue(), '');
  assert.match(await page.locator('[data-role=notice]').first().textContent(), /上次会话/);

  // So is what was typed on the entry page; nothing was added by itself.
  await enter(page, 'Image2', 'UniTabSheet2');
  for (const [name, text] of Object.entries(typed))
    assert.equal(await page.locator(`[data-name=${name}] input`).inputValue(), text, name);
  assert.equal(await chosen('UniComboBox1'), '打印机');
  assert.equal(await chosen('UniComboBox2'), '报废');
  assert.equal(await chosen('UniComboBox3'), '技术部');
  await screenshot(page, 'session-typed-again');
  await idle(page);
  assert.equal(sql(cwd, 'SELECT count(*) FROM MainTable'), '0', 'nothing sent by itself');

  // Once the user adds, the server has exactly the values shown.
  await page.locator('[data-name=UniButton1] button').click();
  await page.locator('[data-name=UniDBGrid2] .eq-row').nth(1).waitFor();
  assert.equal(sql(cwd, "SELECT group_concat(设备类型||'|'||设备型号||'|'||购入日期||'|'||购入厂家||'|'||购入初值||'|'||设备状态||'|'||所属部门||'|'||备注, ';') FROM MainTable"),
    '打印机|ThinkPad X1|2024-03-01|联想|8999|报废|技术部|含底座,HDMI线;打印机|ThinkPad X1|2024-03-01|联想|8999|报废|技术部|含底座,HDMI线');
  assert.deepEqual(pageErrors(page), []);
});
