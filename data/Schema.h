#pragma once

#include <SQLiteCpp/Database.h>

#include <string>
#include <string_view>
#include <vector>

namespace data::schema {

struct Table {
  const char *name;
  std::vector<const char *> columns; // in the table's order, key first
};

// MainTable, ZD_Item, ZD_State, ZD_Org with their columns in order.
const std::vector<Table> &tables();
// The table of this name compared without regard to ASCII case, or nullptr.
const Table *find(std::string_view name);
// Creates any of the four tables that the database lacks (TEXT value columns, integer primary keys,
// AUTOINCREMENT for MainTable so that equipment keys are never reused).
void ensure(SQLite::Database &db);

} // namespace data::schema
