#pragma once

#include "data/Values.h"

#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}
struct sqlite3;
struct sqlite3_stmt;

// Statements prepared on a connection's own handle, and the one way values are bound to them.
// SQLiteCpp keeps its raw statement to itself, and reading a large result or importing a large
// file needs it (column metadata, text without a copy per cell or per field).
namespace data {

class ResultSet;

class Prepared {
public:
  // Throws SQLite::Exception when the text does not prepare or holds no statement.
  Prepared(SQLite::Database &db, const std::string &sql);
  Prepared(sqlite3 *db, const std::string &sql);
  ~Prepared();
  Prepared(const Prepared &) = delete;
  Prepared &operator=(const Prepared &) = delete;

  sqlite3_stmt *get() const { return stmt_; }
  sqlite3 *db() const { return db_; }

  // Runs a statement that returns no rows; throws SQLite::Exception when it fails or returns rows.
  void exec();

private:
  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

// Appends the statement's current row (it has just stepped to it) to rows, each cell as the text
// SQLite makes of its value, a null as a null. Throws SQLite::Exception when a text cannot be
// made (out of memory), data::Error when the rows cannot take it.
void ReadRow(sqlite3_stmt *statement, int columns, ResultSet &rows);

// Binds a value (null, integer, real or text, which SQLite copies) to parameter index, counted
// from 1. Throws SQLite::Exception when SQLite refuses it.
void Bind(sqlite3_stmt *statement, int index, const Param &value);
// Binds the values to parameters 1, 2, … in order.
void BindAll(sqlite3_stmt *statement, const std::vector<Param> &values);
// Binds text without a copy, for a statement run once per line of a large input: the text must
// stay as it is until the statement has been stepped.
void BindTextNoCopy(sqlite3_stmt *statement, int index, std::string_view text);

} // namespace data
