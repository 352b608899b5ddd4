#include "data/Schema.h"

#include "data/Text.h"

#include <string>

namespace data::schema {

namespace {} // namespace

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
    if (EqualsAsciiNoCase(table.name, name))
      return &table;
  return nullptr;
}

void ensure(SQLite::Database &db) {
  for (const Table &table : tables()) {
    // Equipment keys must never come back after the newest record is deleted (a deleted key may
    // still be on someone's paper list), hence AUTOINCREMENT there; dictionary keys carry no such
    // meaning.
    const bool isMain = EqualsAsciiNoCase(table.name, "MainTable");
    std::string sql = "CREATE TABLE IF NOT EXISTS " + QuoteIdentifier(table.name) + " (";
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
      if (i > 0)
        sql += ", ";
      sql += QuoteIdentifier(table.columns[i]);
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
