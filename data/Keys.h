#pragma once

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <string>

// Keys travel as numbers to the browser, which holds integers exactly only up to 2^53-1; every key
// the register stores stays inside 1...kMaxKey.
namespace data::keys {

inline constexpr std::int64_t kMaxKey = (std::int64_t{1} << 53) - 1;

inline bool InRange(std::int64_t key) {
  return key >= 1 && key <= kMaxKey;
}

// The key the next insert without a key would get in an AUTOINCREMENT table: one past both its
// largest key and the largest it ever handed out. Saturates at INT64_MAX instead of overflowing.
std::int64_t NextKey(SQLite::Database &db, const std::string &table, const std::string &keyColumn);

// Throws data::Error ("keys have run out") when count more rows cannot get keys in range.
void RequireKeys(SQLite::Database &db, const std::string &table, const std::string &keyColumn,
                 std::int64_t count);

// After a table's rows were replaced: the next key follows the largest key now in the table,
// so a stray huge key imported once and removed again cannot block adds for good.
void FollowLargestKey(SQLite::Database &db, const std::string &table, const std::string &keyColumn);

} // namespace data::keys
