// Realistic register data for the benchmarks: Chinese text in every text column, the lengths and
// spread of a real office register, and the same rows every time (a seeded generator).
import fs from 'node:fs';

export const types = ['笔记本电脑', '台式计算机', '激光打印机', '投影仪', '服务器', '交换机',
  '路由器', '扫描仪', '复印机', '不间断电源', '液晶显示器', '碎纸机'];
export const states = ['在用', '闲置', '维修中', '待报废', '已报废', '借出'];
export const orgs = ['信息中心', '财务部', '行政办公室', '人力资源部', '市场营销部', '研发一部',
  '研发二部', '生产车间', '质量管理部', '仓储物流部', '法务部', '总经理办公室'];
const makers = ['北京联想信息产品有限公司', '戴尔（中国）有限公司', '惠普贸易（上海）有限公司',
  '华为技术有限公司', '佳能（中国）有限公司', '爱普生（中国）有限公司', '深圳市腾达科技有限公司',
  '浪潮电子信息产业股份有限公司', '新华三技术有限公司', '上海理光办公设备有限公司'];
const models = ['昭阳', '扬天', '启天', '灵越', '成就', '战', '锐捷', '星光', '智能', '商务', '旗舰', '经典'];
const remarks = ['', '', '三楼机房', '随机附带电源适配器与说明书', '保修期至合同约定日期',
  '已贴固定资产标签', '由张工负责日常维护', '年度盘点已核对', '屏幕有轻微划痕，不影响使用',
  '配件存放于二号仓库东侧货架', '部门调拨，原使用人已离职', '需定期更换硒鼓'];

function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const columns = ['UUID', '设备类型', '设备型号', '购入日期', '购入厂家', '购入初值', '设备状态', '所属部门', '备注'];

// One register row (key first). Values hold no comma or line break, as the import splits on them.
export function row(random, key) {
  const pick = (list) => list[Math.floor(random() * list.length)];
  const year = 2008 + Math.floor(random() * 18);
  const month = 1 + Math.floor(random() * 12);
  const day = 1 + Math.floor(random() * 28);
  const price = (200 + Math.floor(random() * 50000)) + (random() < 0.5 ? '.00' : '');
  return [
    String(key),
    pick(types),
    `${pick(models)}${String.fromCharCode(65 + Math.floor(random() * 26))}${100 + Math.floor(random() * 900)}型`,
    `${year}年${month}月${day}日`,
    pick(makers),
    price,
    pick(states),
    pick(orgs),
    pick(remarks),
  ];
}

// Writes the register as a UTF-8 CSV with a header line (what both the server and the reference
// tool read) and returns its size in bytes.
export function writeRegisterCsv(file, count, seed = 12) {
  const random = generator(seed);
  const fd = fs.openSync(file, 'w');
  let chunk = columns.join(',') + '\r\n';
  for (let key = 1; key <= count; ++key) {
    chunk += row(random, key).join(',') + '\r\n';
    if (chunk.length > 1 << 20) {
      fs.writeSync(fd, chunk);
      chunk = '';
    }
  }
  fs.writeSync(fd, chunk);
  fs.closeSync(fd);
  return fs.statSync(file).size;
}

// The SQL that fills the three dictionaries (in the order the lists show them).
export function dictionarySql() {
  const q = (s) => `'${s.replace(/'/g, "''")}'`;
  return [
    'DELETE FROM ZD_Item; DELETE FROM ZD_State; DELETE FROM ZD_Org;',
    ...types.map((t) => `INSERT INTO ZD_Item (ItemName) VALUES (${q(t)});`),
    ...states.map((t) => `INSERT INTO ZD_State (State) VALUES (${q(t)});`),
    ...orgs.map((t) => `INSERT INTO ZD_Org (Organize) VALUES (${q(t)});`),
  ].join('\n');
}

export const random = generator;
