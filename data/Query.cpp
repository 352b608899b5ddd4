#include "data/Query.h"

#include "data/Prepared.h"
#include "data/SharedReads.h"
#include "data/Text.h"
#include "data/WriteScope.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <sqlite3.h>

#include <algorithm>

namespace data {

namespace {

std::string text(const char *value) {
  return value ? std::string(value) : std::string();
}

// The name of the table's integer primary key (the rowid alias), or "" when it has none. Only such
// a key addresses one row for good; a composite or text key would not survive the UPDATE by one
// value.
std::string integerKeyOf(SQLite::Database &db, const std::string &schemaName,
                         const std::string &table) {
  SQLite::Statement info(db, "SELECT name, type, pk FROM pragma_table_info(?, ?)");
  info.bind(1, table);
  info.bind(2, schemaName.empty() ? std::string("main") : schemaName);
  std::string key;
  int keyColumns = 0;
  while (info.executeStep()) {
    if (info.getColumn(2).getInt() > 0) {
      ++keyColumns;
      if (EqualsAsciiNoCase(info.getColumn(1).getString(), "INTEGER"))
        key = info.getColumn(0).getString();
    }
  }
  return keyColumns == 1 ? key : std::string();
}

SQLite::Database &databaseOf(Connection *connection) {
  if (!connection)
    throw Error("query has no connection");
  return connection->db();
}

} // namespace

void Query::open(const std::string &sql, const std::vector<Param> &params) {
  // The rows read last time are written over by the new ones (ResultSet::reuse), unless other
  // sessions still show them.
  ResultSet previous = std::move(rows_);
  close();
  SQLite::Database &db = databaseOf(connection_);
  const std::shared_ptr<const SharedResult> result =
      shared_reads::Get(*connection_, sql, params, [&] {
        auto read = std::make_shared<SharedResult>();
        ResultSet rows;
        readSelect(db, sql, params, previous, *read, rows);
        read->rows = rows.publish();
        return std::shared_ptr<const SharedResult>(std::move(read));
      });
  fields_ = result->fields;
  rows_.adopt(result->rows);
  const std::size_t rowCount = rowTotal();
  keyField_ = result->keyField;
  keyTable_ = result->keyTable;
  keyColumn_ = result->keyColumn;
  active_ = true;
  current_ = rowCount > 0 ? 0 : -1;
  eof_ = rowCount == 0;
  bump();
}

void Query::readSelect(SQLite::Database &db, const std::string &sql,
                       const std::vector<Param> &params, ResultSet &previous, SharedResult &into,
                       ResultSet &rows) {
  Prepared statement(db, sql);
  BindAll(statement.get(), params);
  sqlite3_stmt *raw = statement.get();

  into.shareable = sqlite3_stmt_readonly(raw) != 0;
  const int columns = sqlite3_column_count(raw);
  into.fields.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) {
    Field field{text(sqlite3_column_name(raw, i)), text(sqlite3_column_table_name(raw, i)),
                text(sqlite3_column_origin_name(raw, i)), i};
    if (into.keyField < 0 && !field.table.empty() && !field.origin.empty()) {
      const std::string key =
          integerKeyOf(db, text(sqlite3_column_database_name(raw, i)), field.table);
      if (!key.empty() && EqualsAsciiNoCase(key, field.origin)) {
        into.keyField = i;
        into.keyTable = field.table;
        into.keyColumn = key;
      }
    }
    into.fields.push_back(std::move(field));
  }

  rows.reset(columns);
  rows.reuse(std::move(previous));
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    rows.beginRow();
    for (int i = 0; i < columns; ++i) {
      if (sqlite3_column_type(raw, i) == SQLITE_NULL) {
        rows.addNull();
      } else {
        const char *value = reinterpret_cast<const char *>(sqlite3_column_text(raw, i));
        const int bytes = sqlite3_column_bytes(raw, i);
        if (!value)
          throw SQLite::Exception(db.getHandle(), sqlite3_errcode(db.getHandle()));
        rows.addCell({value, static_cast<std::size_t>(bytes)});
      }
    }
  }
  if (rc != SQLITE_DONE)
    throw SQLite::Exception(db.getHandle(), rc);
  rows.shrink();
  // The pages just read stay in the connection's cache for nothing: other sessions' writes
  // invalidate them, and thirty sessions' caches would hold the register thirty times.
  sqlite3_db_release_memory(db.getHandle());
}

void Query::execSQL(const std::string &sql, const std::vector<Param> &params) {
  execSQL(Operation{}, sql, params);
}

void Query::execSQL(Operation operation, const std::string &sql, const std::vector<Param> &params) {
  close();
  databaseOf(connection_);
  WriteScope write(*connection_, std::move(operation));
  Prepared statement(write.db(), sql);
  BindAll(statement.get(), params);
  statement.exec();
  if (write.operation().kind == OperationKind::Add && sqlite3_changes(statement.db()) > 0)
    write.operation().keys.push_back(sqlite3_last_insert_rowid(statement.db()));
  write.commit();
}

void Query::close() {
  active_ = false;
  fields_.clear();
  rows_.reset(0);
  current_ = -1;
  eof_ = true;
  keyField_ = -1;
  keyTable_.clear();
  keyColumn_.clear();
  editing_ = false;
  pending_.clear();
  bump();
}

int Query::fieldIndex(const std::string &name) const {
  for (const Field &field : fields_)
    if (EqualsAsciiNoCase(field.name, name))
      return field.index;
  throw Error("field not found: " + name);
}

namespace {
void requireActive(bool active) {
  if (!active)
    throw Error("query is not open");
}
} // namespace

// Moving to another row drops an unposted edit: its values belong to the row it was started on.
void Query::first() {
  requireActive(active_);
  cancel();
  current_ = rowTotal() > 0 ? 0 : -1;
  eof_ = rowTotal() == 0;
}

void Query::next() {
  requireActive(active_);
  cancel();
  if (current_ >= 0 && static_cast<std::size_t>(current_) + 1 < rowTotal()) {
    ++current_;
    eof_ = false;
  } else {
    eof_ = true; // stays on the last row, as a dataset does
  }
}

void Query::last() {
  requireActive(active_);
  cancel();
  current_ = rows_.rowCount() - 1;
  eof_ = rowTotal() == 0;
}

bool Query::eof() const {
  return !active_ || eof_;
}

void Query::setRecNo(int row) {
  requireActive(active_);
  if (row < 0 || static_cast<std::size_t>(row) >= rowTotal())
    throw Error("record " + std::to_string(row) + " is out of range (" +
                std::to_string(rowTotal()) + " records)");
  cancel();
  current_ = row;
  eof_ = false;
}

bool Query::locate(std::int64_t key) {
  requireActive(active_);
  if (keyField_ < 0)
    return false;
  for (std::size_t row = 0; row < rowTotal(); ++row) {
    const int r = static_cast<int>(row);
    if (!isNull(r, keyField_) && keyOf(r) == key) {
      cancel();
      current_ = r;
      eof_ = false;
      return true;
    }
  }
  return false;
}

void Query::requireCurrent() const {
  if (!active_)
    throw Error("query is not open");
  if (current_ < 0 || static_cast<std::size_t>(current_) >= rowTotal())
    throw Error("no current record");
}

std::string Query::asString(const std::string &field) const {
  requireCurrent();
  const int index = fieldIndex(field);
  if (editing_ && pending_[static_cast<std::size_t>(index)])
    return *pending_[static_cast<std::size_t>(index)];
  return std::string(cell(current_, index));
}

std::int64_t Query::asInteger(const std::string &field) const {
  const std::string value = asString(field);
  if (value.empty())
    return 0;
  const std::optional<std::int64_t> result = ParseInteger(value);
  if (!result)
    throw Error("field " + field + ": '" + value + "' is not an integer");
  return *result;
}

std::int64_t Query::keyOf(int row) const {
  if (keyField_ < 0)
    throw Error("the result has no key field");
  if (row < 0 || static_cast<std::size_t>(row) >= rowTotal())
    throw Error("record " + std::to_string(row) + " is out of range");
  const std::string_view value = cell(row, keyField_);
  const std::optional<std::int64_t> key = ParseInteger(value);
  if (!key)
    throw Error("record " + std::to_string(row) + " has no valid key: '" + std::string(value) +
                "'");
  return *key;
}

void Query::edit() {
  requireCurrent();
  editing_ = true;
  pending_.assign(fields_.size(), std::nullopt);
}

void Query::setField(const std::string &field, const std::string &value) {
  if (!editing_)
    throw Error("query is not in edit state");
  const int index = fieldIndex(field);
  const Field &f = fields_[static_cast<std::size_t>(index)];
  // Only columns of the key's table can be written back by that table's key.
  if (keyField_ < 0 || f.origin.empty() || f.table != keyTable_)
    throw Error("field " + f.name + " cannot be changed");
  pending_[static_cast<std::size_t>(index)] = value;
}

void Query::post() {
  if (!editing_)
    throw Error("query is not in edit state");
  if (keyField_ < 0)
    throw Error("the result has no key field, so the record cannot be written back");
  requireCurrent();

  std::string sql = "UPDATE " + QuoteIdentifier(keyTable_) + " SET ";
  std::vector<int> changed;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (!pending_[i])
      continue;
    if (!changed.empty())
      sql += ", ";
    sql += QuoteIdentifier(fields_[i].origin) + "=?";
    changed.push_back(static_cast<int>(i));
  }
  if (changed.empty()) {
    cancel();
    return;
  }
  sql += " WHERE " + QuoteIdentifier(keyColumn_) + "=?";

  databaseOf(connection_);
  const std::int64_t key = keyOf(current_);
  WriteScope write(*connection_, {OperationKind::Edit, keyTable_, {key}});
  Prepared statement(write.db(), sql);
  int index = 1;
  for (int i : changed)
    Bind(statement.get(), index++, *pending_[static_cast<std::size_t>(i)]);
  Bind(statement.get(), index, key);
  statement.exec();
  // Another session may have deleted the record since this result was read: then nothing was
  // written, and saying so is better than showing a value that is stored nowhere.
  if (sqlite3_changes(statement.db()) == 0)
    throw Error("the record " + std::string(cell(current_, keyField_)) + " no longer exists");
  write.commit();

  std::vector<const std::string *> values(fields_.size(), nullptr);
  for (int i : changed)
    values[static_cast<std::size_t>(i)] = &*pending_[static_cast<std::size_t>(i)];
  rows_.rewriteRow(current_, values);
  editing_ = false;
  pending_.clear();
}

void Query::cancel() {
  editing_ = false;
  pending_.clear();
}

void Query::deleteCurrent() {
  requireCurrent();
  if (keyField_ < 0)
    throw Error("the result has no key field, so the record cannot be deleted");
  databaseOf(connection_);
  const std::int64_t key = keyOf(current_);
  {
    WriteScope write(*connection_, {OperationKind::Delete, keyTable_, {key}});
    Prepared statement(write.db(), "DELETE FROM " + QuoteIdentifier(keyTable_) + " WHERE " +
                                       QuoteIdentifier(keyColumn_) + "=?");
    Bind(statement.get(), 1, key);
    statement.exec();
    write.commit();
  }

  cancel();
  rows_.eraseRow(current_);
  if (rowTotal() == 0) {
    current_ = -1;
    eof_ = true;
  } else {
    if (static_cast<std::size_t>(current_) >= rowTotal())
      current_ = rows_.rowCount() - 1;
    eof_ = false;
  }
  bump();
}

void Query::deleteRows(std::vector<int> rows) {
  if (!active_)
    throw Error("query is not open");
  if (rows.empty())
    return;
  if (keyField_ < 0)
    throw Error("the result has no key field, so the record cannot be deleted");
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.front() < 0 || static_cast<std::size_t>(rows.back()) >= rowTotal())
    throw Error("row " + std::to_string(rows.front() < 0 ? rows.front() : rows.back()) +
                " out of range");

  databaseOf(connection_);
  {
    std::vector<std::int64_t> keys;
    keys.reserve(rows.size());
    for (int row : rows)
      keys.push_back(keyOf(row));
    WriteScope write(*connection_, {OperationKind::Delete, keyTable_, {}});
    Prepared statement(write.db(), "DELETE FROM " + QuoteIdentifier(keyTable_) + " WHERE " +
                                       QuoteIdentifier(keyColumn_) + "=?");
    for (std::int64_t key : keys) {
      Bind(statement.get(), 1, key);
      statement.exec();
      sqlite3_reset(statement.get());
    }
    write.operation().keys.insert(write.operation().keys.end(), keys.begin(), keys.end());
    write.commit();
  }

  cancel();
  rows_.eraseRows(rows);
  const std::size_t left = rowTotal();
  const std::size_t first = static_cast<std::size_t>(rows.front());
  current_ = left == 0 ? -1 : static_cast<int>(std::min(first, left - 1));
  eof_ = left == 0;
  bump();
}

} // namespace data
