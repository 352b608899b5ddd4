#include "data/Query.h"

#include "data/Prepared.h"
#include "data/SharedReads.h"
#include "data/SplitRead.h"
#include "data/Text.h"
#include "data/WriteScope.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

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

// The grid's texts of a reading's chunks, written on a thread of their own while the next chunks
// are read: a whole reading's answer then waits for the reading and the last chunk's text, not for
// every text after the reading. Only a reading that may be shared gets them (its grids take them),
// and only up to kMostCells cells: a register many times the usual one is written for each answer
// instead. A reading that is not kept drops them again (shared_reads::Get).
class TextsAhead {
public:
  static constexpr std::size_t kMostCells = 4'000'000;

  explicit TextsAhead(bool wanted) : wanted_(wanted) {}
  ~TextsAhead() { stop(); }
  TextsAhead(const TextsAhead &) = delete;
  TextsAhead &operator=(const TextsAhead &) = delete;

  // Called after each row begun: hands over the chunks that are whole.
  void rowBegun(const ResultSet &rows) {
    if (!wanted_)
      return;
    const auto &chunks = rows.chunksRead();
    if (chunks.size() < 2 || handed_ + 1 >= chunks.size())
      return;
    if (static_cast<std::size_t>(rows.rowCount()) * static_cast<std::size_t>(rows.columns()) >
        kMostCells) {
      drop(chunks);
      return;
    }
    std::lock_guard lock(mutex_);
    for (; handed_ + 1 < chunks.size(); ++handed_) {
      chunks[handed_]->keepText(true);
      waiting_.push_back(chunks[handed_]);
    }
    if (!thread_.joinable())
      thread_ = std::thread([this] { write(); });
    more_.notify_one();
  }

  // After the last row: the last chunk's text here, then the thread's end.
  void finish(const ResultSet &rows) {
    if (!wanted_)
      return;
    const auto &chunks = rows.chunksRead();
    if (static_cast<std::size_t>(rows.rowCount()) * static_cast<std::size_t>(rows.columns()) >
        kMostCells) {
      drop(chunks);
      return;
    }
    if (chunks.size() >= 2) {
      // Shrunk by now: whole.
      chunks.back()->keepText(true);
      (void)chunks.back()->text();
    }
    stop();
  }

private:
  void write() {
    std::unique_lock lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty())
        return;
      std::shared_ptr<const ResultSet::Chunk> chunk = std::move(waiting_.front());
      waiting_.pop_front();
      lock.unlock();
      try {
        (void)chunk->text();
      } catch (...) {
        // Out of memory: the text is written when an answer asks for it, or never.
      }
      chunk.reset();
      lock.lock();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    more_.notify_one();
    if (thread_.joinable())
      thread_.join();
  }

  void drop(const std::vector<std::shared_ptr<const ResultSet::Chunk>> &chunks) {
    stop();
    wanted_ = false;
    for (const auto &chunk : chunks)
      chunk->keepText(false);
  }

  bool wanted_;
  std::size_t handed_ = 0; // chunks handed over
  std::mutex mutex_;
  std::condition_variable more_;
  std::deque<std::shared_ptr<const ResultSet::Chunk>> waiting_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace

void Query::open(const std::string &sql, const std::vector<Param> &params) {
  close();
  databaseOf(connection_);
  const std::shared_ptr<const SharedResult> result =
      shared_reads::Get(*connection_, sql, params, [&] {
        auto read = std::make_shared<SharedResult>();
        readSelect(*connection_, sql, params, *read);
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

void Query::readSelect(Connection &connection, const std::string &sql,
                       const std::vector<Param> &params, SharedResult &into) {
  SQLite::Database &db = connection.db();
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
  // Known from the program alone, before a row is read: whether it may be read in parts.
  into.followsWrites = shared_reads::FollowsWrites(db.getHandle(), sql, into);

  // The pages just read stay in the connection's cache for nothing: other sessions' writes
  // invalidate them, and thirty sessions' caches would hold the register thirty times.
  struct ReleaseMemory {
    sqlite3 *db;
    ~ReleaseMemory() { sqlite3_db_release_memory(db); }
  } release{db.getHandle()};

  into.rows =
      split_read::Read(connection, sql, params, into, into.shareable, TextsAhead::kMostCells);
  if (into.rows)
    return;
  ResultSet rows;
  rows.reset(columns);
  TextsAhead texts(into.shareable);
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    ReadRow(raw, columns, rows);
    texts.rowBegun(rows);
  }
  if (rc != SQLITE_DONE)
    throw SQLite::Exception(db.getHandle(), rc);
  rows.shrink();
  texts.finish(rows);
  into.rows = rows.publish();
}

namespace {

// A zero character ends a text for most readers (the export refuses it), so a value holding one is
// never stored: it could not be shown whole or written out again.
void RefuseZeroCharacter(std::string_view value, const std::string &field) {
  if (value.find('\0') != std::string_view::npos)
    throw Error((field.empty() ? std::string("值") : "字段 " + field + " 的值") +
                "含有零字符 (U+0000)，无法保存。");
}

} // namespace

void Query::execSQL(const std::string &sql, const std::vector<Param> &params) {
  execSQL(Operation{}, sql, params);
}

void Query::execSQL(Operation operation, const std::string &sql, const std::vector<Param> &params) {
  for (const Param &param : params)
    if (const auto *value = std::get_if<std::string>(&param))
      RefuseZeroCharacter(*value, "");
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

bool Query::compared(const Field &field) const {
  return field.index != keyField_ && field.table == keyTable_ && !field.origin.empty();
}

// Compared as text: the result holds every value as the text SQLite made of it, whatever type it is
// stored as, and CAST makes the same text. IS, so that a null compares equal to a null.
std::string Query::unchangedCondition() const {
  std::string sql;
  for (const Field &field : fields_)
    if (compared(field))
      sql += " AND CAST(" + QuoteIdentifier(field.origin) + " AS TEXT) IS ?";
  return sql;
}

int Query::bindUnchanged(sqlite3_stmt *statement, int index, int row) const {
  for (const Field &field : fields_)
    if (compared(field)) {
      if (isNull(row, field.index))
        Bind(statement, index++, nullptr);
      else
        BindTextNoCopy(statement, index++, cell(row, field.index));
    }
  return index;
}

std::optional<std::vector<std::optional<std::string>>> Query::readStored(int row) const {
  std::string sql = "SELECT ";
  std::vector<int> read;
  for (const Field &field : fields_)
    if (compared(field)) {
      sql += (read.empty() ? "" : ", ") + QuoteIdentifier(field.origin);
      read.push_back(field.index);
    }
  if (read.empty())
    sql += "1";
  sql += " FROM " + QuoteIdentifier(keyTable_) + " WHERE " + QuoteIdentifier(keyColumn_) + "=?";
  Prepared statement(databaseOf(connection_), sql);
  Bind(statement.get(), 1, keyOf(row));
  const int rc = sqlite3_step(statement.get());
  if (rc == SQLITE_DONE)
    return std::nullopt;
  if (rc != SQLITE_ROW)
    throw SQLite::Exception(statement.db(), rc);
  std::vector<std::optional<std::string>> cells(fields_.size());
  for (const Field &field : fields_)
    if (!isNull(row, field.index))
      cells[static_cast<std::size_t>(field.index)] = std::string(cell(row, field.index));
  for (std::size_t i = 0; i < read.size(); ++i) {
    const int column = static_cast<int>(i);
    std::optional<std::string> &target = cells[static_cast<std::size_t>(read[i])];
    if (sqlite3_column_type(statement.get(), column) == SQLITE_NULL)
      target.reset();
    else
      target =
          std::string(reinterpret_cast<const char *>(sqlite3_column_text(statement.get(), column)),
                      static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column)));
  }
  return cells;
}

bool Query::unchangedOrShowStored(int row) {
  std::optional<std::vector<std::optional<std::string>>> stored = readStored(row);
  if (!stored)
    return false;
  bool same = true;
  for (const Field &field : fields_)
    if (compared(field)) {
      const std::optional<std::string> &now = (*stored)[static_cast<std::size_t>(field.index)];
      same = same && (now ? !isNull(row, field.index) && cell(row, field.index) == *now
                          : isNull(row, field.index));
    }
  if (!same)
    rows_.replaceRow(row, *stored);
  return same;
}

void Query::throwChanged(const std::vector<int> &rows) const {
  std::string keys;
  for (std::size_t i = 0; i < rows.size() && i < 10; ++i)
    keys += (i ? ", " : "") + std::string(cell(rows[i], keyField_));
  if (rows.size() > 10)
    keys += " …";
  throw RecordChanged("记录 " + keys + " 已被其他用户修改或删除，本次操作没有保存。表格中" +
                      (rows.size() > 1 ? "这些记录" : "这条记录") +
                      "现在显示的是数据库中的内容，请核对后重新操作。");
}

void Query::requireUnchanged() {
  requireCurrent();
  if (keyField_ < 0)
    return;
  if (!unchangedOrShowStored(current_))
    throwChanged({current_});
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
  for (int i : changed)
    RefuseZeroCharacter(*pending_[static_cast<std::size_t>(i)], fields_[i].name);
  // Only while the record still holds what the user saw: an edit on a page older than another
  // session's change (or a whole import that reused the key) must not land on what it never showed.
  sql += " WHERE " + QuoteIdentifier(keyColumn_) + "=?" + unchangedCondition();

  databaseOf(connection_);
  const std::int64_t key = keyOf(current_);
  WriteScope write(*connection_, {OperationKind::Edit, keyTable_, {key}});
  Prepared statement(write.db(), sql);
  int index = 1;
  for (int i : changed)
    Bind(statement.get(), index++, *pending_[static_cast<std::size_t>(i)]);
  Bind(statement.get(), index++, key);
  bindUnchanged(statement.get(), index, current_);
  statement.exec();
  // Nothing written: saying so is better than showing a value that is stored nowhere. A record
  // another session changed shows what is stored now; one it deleted leaves this result, so a grid
  // on it stops showing what is not there.
  if (sqlite3_changes(statement.db()) == 0) {
    if (readStored(current_)) {
      unchangedOrShowStored(current_);
      throwChanged({current_});
    }
    const std::string shownKey(cell(current_, keyField_));
    cancel();
    rows_.eraseRow(current_);
    if (rowTotal() == 0) {
      current_ = -1;
      eof_ = true;
    } else if (static_cast<std::size_t>(current_) >= rowTotal()) {
      current_ = rows_.rowCount() - 1;
    }
    bump();
    throw RecordChanged("记录 " + shownKey + " 已不存在（可能已被其他用户删除），修改没有保存");
  }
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
                                       QuoteIdentifier(keyColumn_) + "=?" + unchangedCondition());
    Bind(statement.get(), 1, key);
    bindUnchanged(statement.get(), 2, current_);
    statement.exec();
    // A record gone already is what the user asked for; one changed meanwhile is not.
    if (sqlite3_changes(statement.db()) == 0 && readStored(current_)) {
      unchangedOrShowStored(current_);
      throwChanged({current_});
    }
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
                                       QuoteIdentifier(keyColumn_) + "=?" + unchangedCondition());
    std::vector<int> changed;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Bind(statement.get(), 1, keys[i]);
      bindUnchanged(statement.get(), 2, rows[i]);
      statement.exec();
      sqlite3_reset(statement.get());
      // A record gone already is what the user asked for; one changed meanwhile is not.
      if (sqlite3_changes(statement.db()) == 0 && readStored(rows[i]))
        changed.push_back(rows[i]);
    }
    if (!changed.empty()) {
      // Nothing is deleted (the write rolls back): the user decides again on what is there.
      for (int row : changed)
        unchangedOrShowStored(row);
      throwChanged(changed);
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

void Query::setFieldOfRows(std::vector<int> rows, const std::string &field,
                           const std::string &value) {
  if (!active_)
    throw Error("query is not open");
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty())
    return;
  if (rows.front() < 0 || static_cast<std::size_t>(rows.back()) >= rowTotal())
    throw Error("row " + std::to_string(rows.front() < 0 ? rows.front() : rows.back()) +
                " out of range");
  const int index = fieldIndex(field);
  const Field &f = fields_[static_cast<std::size_t>(index)];
  if (keyField_ < 0 || index == keyField_ || f.origin.empty() || f.table != keyTable_)
    throw Error("field " + f.name + " cannot be changed");

  databaseOf(connection_);
  std::vector<std::int64_t> keys;
  keys.reserve(rows.size());
  for (int row : rows)
    keys.push_back(keyOf(row));
  {
    WriteScope write(*connection_, {OperationKind::Edit, keyTable_, keys});
    write.throwIfStopping();
    // One statement for all the keys: a statement per key cost as much again in calls.
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i)
      list += (i > 0 ? "," : "") + std::to_string(keys[i]);
    list += "]";
    Prepared statement(write.db(), "UPDATE " + QuoteIdentifier(keyTable_) + " SET " +
                                       QuoteIdentifier(f.origin) + "=? WHERE " +
                                       QuoteIdentifier(keyColumn_) +
                                       " IN (SELECT value FROM json_each(?))");
    Bind(statement.get(), 1, value);
    Bind(statement.get(), 2, list);
    statement.exec();
    write.commit();
  }

  cancel();
  rows_.rewriteColumn(rows, index, value);
}

} // namespace data
