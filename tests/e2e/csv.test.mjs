// CSV in Chromium as a user meets it: "导出" downloads the query result in the Chinese Windows code
// page, the file edited and sent back through "导入" replaces the register and the grid shows it, a
// types file sent through the same button replaces the types, and failed uploads say why.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { cellText, enter, idle, keys, pageErrors, screenshot, seed, sql, startApp, upload } from './harness.mjs';

const HEADER = 'UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注';

function seedRegister(dir) {
  seed(dir, {
    types: ['电脑', '打印机'],
    states: ['在用', '维修'],
    orgs: ['财务部'],
    records: [
      [1, '电脑', 'ThinkPad X1', '2020-01-05', '联想', '5000', '在用', '财务部', '含底座,HDMI线'],
      [2, '打印机', 'HP 100', '2019', '惠普', '1200', '维修', '财务部', 'O\'Brien "说"'],
      [3, '电脑', 'ThinkCentre', '2022', '联想', '3000', '在用', '财务部', ''],
    ],
  });
}

const gb18030 = new TextDecoder('gb18030');

// Clicks an export button and returns the download's suggested name and its bytes.
async function download(page, button) {
  const [event] = await Promise.all([
    page.waitForEvent('download'),
    page.locator(`[data-name=${button}] button`).click(),
  ]);
  const bytes = fs.readFileSync(await event.path());
  return { name: event.suggestedFilename(), bytes };
}

test('CSV: export the query result, import it back changed, import types, failed uploads', { timeout: 180_000 }, async (t) => {
  const { server, page } = await startApp(t); // the first session creates the tables
  seedRegister(server.cwd);

  // Before any query the export is the header line alone.
  await enter(page, 'Image1', 'UniTabSheet1');
  let file = await download(page, 'UniButton3');
  assert.equal(file.name, 'MainTable.CSV');
  assert.equal(gb18030.decode(file.bytes), HEADER + '\r\n');

  // After a query: every listed record, in the code page a spreadsheet on Chinese Windows reads.
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  file = await download(page, 'UniButton3');
  assert.equal(file.name, 'MainTable.CSV');
  const text = gb18030.decode(file.bytes);
  assert.equal(text, [
    HEADER,
    '1,电脑,ThinkPad X1,2020-01-05,联想,5000,在用,财务部,"含底座,HDMI线"',
    '2,打印机,HP 100,2019,惠普,1200,维修,财务部,O\'Brien "说"',
    '3,电脑,ThinkCentre,2022,联想,3000,在用,财务部,',
    '',
  ].join('\r\n'));
  assert.ok(file.bytes.includes(Buffer.from([0xb5, 0xe7, 0xc4, 0xd4])), '电脑 in code page 936 bytes');
  assert.deepEqual(fs.readFileSync(path.join(server.cwd, 'MainTable.CSV')), file.bytes);

  // Edited as bytes (the file stays in its code page): one model changed, the last record dropped.
  let edited = file.bytes.toString('latin1').replace('HP 100', 'HP 200');
  edited = edited.slice(0, edited.lastIndexOf('\r\n3,') + 2); // record 3 is the last line
  // The wait mask shows the button's texts while the file is on its way.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  await page.route('**/upload/**', async (route) => { await held; await route.continue(); });
  await upload(page, 'UniFileUploadButton1', 'MainTable.CSV', Buffer.from(edited, 'latin1'));
  const mask = page.locator('[data-role=mask]');
  await mask.waitFor();
  assert.match(await mask.textContent(), /Uploading\.\.\..*Please Wait/);
  await screenshot(page, 'csv-uploading');
  release();
  await mask.waitFor({ state: 'detached' });
  await idle(page);
  await page.unroute('**/upload/**');
  assert.equal(await page.locator('[data-role=error]').count(), 0);
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['1', '2']);
  assert.equal(await cellText(page, 'UniDBGrid1', 2, '设备型号'), 'HP 200');
  assert.equal(await cellText(page, 'UniDBGrid1', 2, '备注'), 'O\'Brien "说"');
  assert.equal(await cellText(page, 'UniDBGrid1', 1, '备注'), '含底座,HDMI线');
  // The page says what the import did, without asking for a click.
  const notice = page.locator('[data-role=notice]');
  assert.equal(await notice.textContent(), 'MainTable：已导入 2 条（原有 3 条）');
  assert.equal(sql(server.cwd, 'SELECT group_concat(UUID || 设备型号, \'|\') FROM MainTable'), '1ThinkPad X1|2HP 200');
  await screenshot(page, 'csv-imported');

  // A types file through the query page's button replaces the types; the query grid still shows
  // all records, and the dictionary page shows the new types when it is entered.
  const types = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('ID,ItemName\r\n10,服务器\r\n11,交换机\r\n\r\n12,不读\r\n')]);
  await page.evaluate(() => document.querySelectorAll('[data-role=notice]').forEach((n) => n.remove()));
  await upload(page, 'UniFileUploadButton1', 'zd_item.csv', types);
  await idle(page);
  assert.equal(await page.locator('[data-role=error]').count(), 0);
  // The line after the empty one is not read, and the notice says so.
  assert.equal(await notice.textContent(), 'ZD_Item：已导入 2 条（原有 2 条）；第 4 行是空行，其后 1 行未导入');
  await screenshot(page, 'csv-import-notice');
  assert.equal(sql(server.cwd, "SELECT group_concat(ID || ItemName, '|') FROM ZD_Item"), '10服务器|11交换机');
  assert.deepEqual(await keys(page, 'UniDBGrid1'), ['1', '2']);
  await enter(page, 'Image3', 'UniTabSheet3');
  assert.deepEqual(await keys(page, 'UniDBGrid4'), ['10', '11']);
  assert.equal(await cellText(page, 'UniDBGrid4', 11, 'ItemName'), '交换机');
  const typesFile = await download(page, 'UniButton4');
  assert.equal(typesFile.name, 'ZD_Item.CSV');
  assert.equal(gb18030.decode(typesFile.bytes), 'ID,ItemName\r\n10,服务器\r\n11,交换机\r\n');
  await screenshot(page, 'csv-types');

  // A name that is no table is refused with its name, and nothing changes.
  await upload(page, 'UniFileUploadButton4', 'Other.CSV', Buffer.from('ID,ItemName\r\n1,x\r\n'));
  const error = page.locator('[data-role=error]');
  await error.waitFor();
  assert.match(await error.locator('[data-role=text]').textContent(), /Other/);
  await screenshot(page, 'csv-refused');
  await error.locator('[data-button=OK]').click();
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM ZD_Item'), '2');

  // An upload that never reaches the server is reported with the button's own text.
  await page.route('**/upload/**', (route) => route.abort('connectionreset'));
  await upload(page, 'UniFileUploadButton5', 'ZD_State.CSV', Buffer.from('ID,State\r\n'));
  await error.waitFor();
  assert.equal(await error.locator('[data-role=text]').textContent(), 'Upload Error');
  await error.locator('[data-button=OK]').click();
  await page.unroute('**/upload/**');
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM ZD_State'), '2');

  // A file over the server's upload limit is refused in the page, before any byte is sent.
  let sent = 0;
  await page.route('**/upload/**', (route) => { sent++; return route.continue(); });
  assert.equal(await page.evaluate(() => window.EQ.cfg.maxUploadBytes), 256 * 1024 * 1024);
  await page.evaluate(() => { window.EQ.cfg.maxUploadBytes = 8; });
  await upload(page, 'UniFileUploadButton5', 'ZD_State.CSV', Buffer.from('ID,State\r\n1,x\r\n'));
  await error.waitFor();
  assert.equal(await error.locator('[data-role=text]').textContent(),
    'File is bigger than maximum allowed size (0 MB); nothing was changed');
  await error.locator('[data-button=OK]').click();
  await page.unroute('**/upload/**');
  assert.equal(sent, 0);
  assert.equal(sql(server.cwd, 'SELECT count(*) FROM ZD_State'), '2');

  assert.deepEqual(pageErrors(page), []);
});

// What a spreadsheet or the register itself may hold in one field: each comes back exactly, in the
// register's own export imported again and in a file as Excel saves it (quoted fields, inner quotes
// doubled, a line break inside quotes).
test('CSV: values holding commas, quotes and line breaks survive export and import; an Excel file imports', { timeout: 120_000 }, async (t) => {
  const { server, page } = await startApp(t);
  const remarks = ['含底座,HDMI线', '"开头的引号', 'it\'s "old"', '第一行\r\n第二行', '只有\n换行', '末尾逗号,'];
  seed(server.cwd, {
    types: ['电脑'], states: ['在用'], orgs: ['财务部'],
    records: remarks.map((remark, i) => [i + 1, '电脑', `型号${i + 1}`, '2020', '联想', '5000', '在用', '财务部', remark]),
  });
  const stored = () => sql(server.cwd, "SELECT group_concat(UUID || ':' || quote(备注), '|') FROM MainTable");
  const before = stored();

  await enter(page, 'Image1', 'UniTabSheet1');
  await page.locator('[data-name=UniButton2] button').click();
  await idle(page);
  const file = await download(page, 'UniButton3');
  sql(server.cwd, "UPDATE MainTable SET 备注 = 'changed'");
  await upload(page, 'UniFileUploadButton1', 'MainTable.CSV', file.bytes);
  await idle(page);
  assert.equal(await page.locator('[data-role=error]').count(), 0);
  assert.equal(await page.locator('[data-role=notice]').last().textContent(), 'MainTable：已导入 6 条（原有 6 条）');
  assert.equal(stored(), before, 'the export imports again, every value as it was');

  // As Excel writes a UTF-8 file: every text field quoted, inner quotes doubled.
  const excel = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from([
    HEADER,
    '7,"电脑","X ""Pro""",2021,"戴尔",6000,"在用","财务部","含底座,HDMI线"',
    '8,"电脑","T14",2022,"联想",7000,"在用","财务部","两行\r\n备注"',
    '',
  ].join('\r\n'))]);
  await upload(page, 'UniFileUploadButton1', 'MainTable.CSV', excel);
  await idle(page);
  assert.equal(await page.locator('[data-role=error]').count(), 0);
  const remarkAsWritten = "备注 = CASE UUID WHEN 7 THEN '含底座,HDMI线' ELSE '两行' || char(13, 10) || '备注' END";
  assert.equal(sql(server.cwd, `SELECT group_concat(UUID || ':' || 设备型号 || ':' || 购入厂家 || ':' || (${remarkAsWritten}), '|') FROM MainTable`),
    '7:X "Pro":戴尔:1|8:T14:联想:1');
  assert.deepEqual(pageErrors(page), []);
});
