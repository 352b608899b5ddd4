/*
 * Works out which key an AUTOINCREMENT table hands out next and whether enough are left below
 * kMaxKey. NextKey combines the largest stored key with SQLite's own counter, RequireKeys builds
 * its check on that, and FollowLargestKey sets the counter back to what the rows hold.
 */
#include "data/Keys.h"

#include "data/Connection.h"
#include "data/Text.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <limits>

namespace data::keys {

namespace {

std::int64_t LargestKey(SQLite::Database &db, const std::string &table,
                        const std::string &keyColumn) {
  SQLite::Statement largest(db, "SELECT COALESCE(MAX(" + QuoteIdentifier(keyColumn) +
                                    "), 0) FROM " + QuoteIdentifier(table));
  largest.executeStep();
  return largest.getColumn(0).getInt64();
}

std::int64_t HandedOut(SQLite::Database &db, const std::string &table) {
  // sqlite_sequence exists once any AUTOINCREMENT table does; without a row the table never
  // handed out a key.
  SQLite::Statement seq(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
  seq.bind(1, table);
  return seq.executeStep() ? seq.getColumn(0).getInt64() : 0;
}

} // namespace

std::int64_t NextKey(SQLite::Database &db, const std::string &table, const std::string &keyColumn) {
  // Both are needed: with rows up to 7 left after deletes and a counter of 12, the next key is 13,
  // not 8.
  const std::int64_t last = std::max(LargestKey(db, table, keyColumn), HandedOut(db, table));
  return last == std::numeric_limits<std::int64_t>::max() ? last : last + 1;
}

void RequireKeys(SQLite::Database &db, const std::string &table, const std::string &keyColumn,
                 std::int64_t count) {
  if (count <= 0)
    return;
  const std::int64_t next = NextKey(db, table, keyColumn);
  // Subtracting from kMaxKey rather than adding to next avoids overflow: with next at kMaxKey - 1,
  // two rows fit and three are refused.
  if (next < 1 || next > kMaxKey || count - 1 > kMaxKey - next)
    throw Error("表 " + table + " 的编号已用完（编号最大为 " + std::to_string(kMaxKey) +
                "），不能再添加记录");
}

void FollowLargestKey(SQLite::Database &db, const std::string &table,
                      const std::string &keyColumn) {
  // An empty table gets 0, so its next key is 1; a table with no counter row is left without one.
  SQLite::Statement follow(db, "UPDATE sqlite_sequence SET seq = (SELECT COALESCE(MAX(" +
                                   QuoteIdentifier(keyColumn) + "), 0) FROM " +
                                   QuoteIdentifier(table) + ") WHERE name = ?");
  follow.bind(1, table);
  follow.exec();
}

} // namespace data::keys
