/*
 * Wraps sqlite3 statements from preparing to finalizing and moves values in and out of them. A
 * caller prepares, binds its parameters, then either runs exec() or steps the statement itself and
 * hands each row to ReadRow. SQLite's error codes become SQLite::Exception on the way.
 */
#include "data/Prepared.h"

#include "data/ResultSet.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace data {

namespace {
void Check(sqlite3_stmt *statement, int rc) {
  if (rc != SQLITE_OK)
    throw SQLite::Exception(sqlite3_db_handle(statement), rc);
}
} // namespace

Prepared::Prepared(SQLite::Database &db, const std::string &sql) : Prepared(db.getHandle(), sql) {}

Prepared::Prepared(sqlite3 *db, const std::string &sql) : db_(db) {
  // The length counts the terminating zero, which spares SQLite a copy of the text.
  const int rc =
      sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size() + 1), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    // The destructor does not run when this constructor throws; finalizing a null statement does
    // nothing.
    sqlite3_finalize(stmt_);
    throw SQLite::Exception(db_, rc);
  }
  // Blank or comment-only text prepares with SQLITE_OK but yields no statement.
  if (!stmt_)
    throw SQLite::Exception("statement is empty: " + sql);
}

Prepared::~Prepared() {
  sqlite3_finalize(stmt_);
}

// Leaves the statement stepped: to run it again with new values, the caller resets it first, as
// Query::deleteRows does per row.
void Prepared::exec() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW)
    throw SQLite::Exception("exec() does not expect results; use open() for a select");
  if (rc != SQLITE_DONE)
    throw SQLite::Exception(db_, rc);
}

void ReadRow(sqlite3_stmt *statement, int columns, ResultSet &rows) {
  rows.beginRow();
  for (int i = 0; i < columns; ++i) {
    // One call for the cell, then the value's own accessors: each sqlite3_column_* call checks
    // the statement again, three of them per cell otherwise. The value is this thread's alone.
    sqlite3_value *cell = sqlite3_column_value(statement, i);
    // Nulls are sorted out first, so that a null pointer from sqlite3_value_text below can only
    // mean a failed conversion.
    if (sqlite3_value_type(cell) == SQLITE_NULL) {
      rows.addNull();
    } else {
      const char *value = reinterpret_cast<const char *>(sqlite3_value_text(cell));
      if (!value) // the text could not be made: out of memory
        throw SQLite::Exception(sqlite3_db_handle(statement), SQLITE_NOMEM);
      // The byte count is asked for after the text, since a number has its text length only once
      // converted: 12.5 gives 4.
      rows.addCell({value, static_cast<std::size_t>(sqlite3_value_bytes(cell))});
    }
  }
}

void Bind(sqlite3_stmt *statement, int index, const Param &value) {
  if (std::holds_alternative<std::nullptr_t>(value))
    Check(statement, sqlite3_bind_null(statement, index));
  else if (const auto *i = std::get_if<std::int64_t>(&value))
    Check(statement, sqlite3_bind_int64(statement, index, *i));
  else if (const auto *d = std::get_if<double>(&value))
    Check(statement, sqlite3_bind_double(statement, index, *d));
  else {
    const std::string &text = std::get<std::string>(value);
    Check(statement, sqlite3_bind_text64(statement, index, text.data(), text.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8));
  }
}

void BindAll(sqlite3_stmt *statement, const std::vector<Param> &values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    Bind(statement, static_cast<int>(i) + 1, values[i]);
}

void BindTextNoCopy(sqlite3_stmt *statement, int index, std::string_view text) {
  Check(statement, sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                                       SQLITE_UTF8));
}

} // namespace data
