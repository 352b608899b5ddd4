#include "data/Schema.h"

#include <string>

namespace data::schema {

namespace {

bool equalsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

std::string quoted(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
  return out;
}

} // namespace

const std::vector<Table> &tables() {
  static const std::vector<Table> all{
      {"MainTable",
       {"UUID", "设备类型", "设备型号", "购入日期", "购入厂家", "购入初值", "设备状态", "所属部门",
        "备注"}},
      {"ZD_Item", {"ID", "ItemName"}},
      {"ZD_State", {"ID", "State"}},
      {"ZD_Org", {"ID", "Organize"}},
  };
  return all;
}

const Table *find(std::string_view name) {
  for (const Table &table : tables())
    if (equalsAsciiNoCase(table.name, name))
      return &table;
  return nullptr;
}

void ensure(SQLite::Database &db) {
  for (const Table &table : tables()) {
    // Equipment keys must never come back after the newest record is deleted (a deleted key may
    // still be on someone's paper list), hence AUTOINCREMENT there; dictionary keys carry no such
    // meaning.
    const bool isMain = equalsAsciiNoCase(table.name, "MainTable");
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(table.name) + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0)
        sql += ", ";
      sql += quoted(table.columns[i]);
      if (i == 0)
        sql += isMain ? " INTEGER PRIMARY KEY AUTOINCREMENT" : " INTEGER PRIMARY KEY";
      else
        sql += " TEXT"; // TEXT affinity keeps every value exactly as it was typed
    }
    sql += ")";
    db.exec(sql);
  }
}

} // namespace data::schema
