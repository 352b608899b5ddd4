#pragma once

#include "data/Connection.h"
#include "data/ResultSet.h"
#include "data/Values.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}
struct sqlite3_stmt;

namespace data {

struct SharedResult;
struct Operation;

// A write refused because another session changed or deleted the record after it was read.
class RecordChanged : public Error {
public:
  using Error::Error;
};

// A query object in the manner of a desktop dataset: open a select and move through its rows, read
// fields by name, change a field of the current row and post it, delete the current row. The whole
// result is read when the select is opened; edits and deletes write through at once, each as one
// statement on the table the fields came from, addressed by that table's integer primary key.
class Query {
public:
  void setConnection(Connection *connection) { connection_ = connection; }
  Connection *connection() const { return connection_; }

  // Closes the previous result and opens the select. On failure the query stays closed and the
  // error (SQLite::Exception) propagates.
  void open(const std::string &sql, const std::vector<Param> &params = {});
  // Runs a statement that returns no rows in a write of its own (see WriteScope), or as part of
  // the write already running on the connection; the query is closed afterwards. The operation
  // describes the write for its history; an add records the key of the row it inserted.
  void execSQL(const std::string &sql, const std::vector<Param> &params = {});
  void execSQL(Operation operation, const std::string &sql, const std::vector<Param> &params = {});
  void close();
  bool active() const { return active_; }

  const std::vector<Field> &fields() const { return fields_; }
  int fieldCount() const { return static_cast<int>(fields_.size()); }
  // Throws data::Error when no field has this name (compared without regard to ASCII case).
  int fieldIndex(const std::string &name) const;

  int recordCount() const { return active_ ? rows_.rowCount() : 0; }
  // Navigation; on a closed query first/next/last throw data::Error.
  void first();
  void next();
  void last();
  bool eof() const;
  int recNo() const { return current_; } // 0-based, -1 when there is no current row
  void setRecNo(int row);                // throws data::Error when out of range
  // Makes the row whose key (first key field) equals key current; false when there is none.
  bool locate(std::int64_t key);

  // Field access on the current row; null reads as "" and 0.
  std::string asString(const std::string &field) const;
  std::int64_t asInteger(const std::string &field) const;
  // Direct cell access for grids and exports; the text stays valid until the result changes.
  std::string_view cell(int row, int col) const { return rows_.text(row, col); }
  bool isNull(int row, int col) const { return rows_.isNull(row, col); }
  // The key of a row (the value of the table's integer primary key among the fields).
  std::int64_t keyOf(int row) const;
  int keyField() const { return keyField_; } // field index of the key, -1 when the result has none

  // Edit, set, post: one UPDATE of the changed columns of the current row, by key, written only
  // while the record still holds what this result read of it. Throws data::Error when not in edit
  // state, when the result has no key, when a value holds a zero character, or when another
  // session changed or deleted the record meanwhile (RecordChanged: the row then shows what is
  // stored now); SQLite errors propagate. Every failure leaves the query in edit state.
  void edit();
  void setField(const std::string &field, const std::string &value);
  void post();
  void cancel();
  bool editing() const { return editing_; }
  // One DELETE of the current row by key; the row leaves the result, the next row becomes current.
  // A record another session changed since it was read is kept: RecordChanged, and the row shows
  // what is stored now. One that is gone already leaves the result as if deleted here.
  void deleteCurrent();
  // Deletes the given rows (indices, any order, repeats ignored) in one transaction with one
  // prepared DELETE, and removes them from the result in one pass: deleting a thousand rows of a
  // large result costs what one pass over it costs. All or nothing: on an error no row is gone,
  // and when another session changed any of the records meanwhile none is deleted (RecordChanged;
  // those rows then show what is stored now). Afterwards the row that followed the first deleted
  // one is current.
  void deleteRows(std::vector<int> rows);
  // Throws RecordChanged, the row then showing what is stored now, when the current record no
  // longer holds what this result read of it (or is gone). For a write whose checks must look at
  // the stored record rather than the copy the user saw.
  void requireUnchanged();
  // Sets one field of the given rows (indices, any order, repeats ignored) to value, in one write
  // with one prepared UPDATE by key, and changes the rows of the result to match. All or nothing.
  // Throws data::Error when the field cannot be written back or a row is out of range.
  void setFieldOfRows(std::vector<int> rows, const std::string &field, const std::string &value);

  // Changes on every open, close and delete, so a grid knows when to send its rows again. A post
  // keeps it: the rows stay, and the browser already shows the edited value.
  std::uint64_t generation() const { return generation_; }

  // Appends rows [first, first + count) as the grid's JSON writes them, when it can do so chunk by
  // chunk (see ResultSet::appendJson); false, appending nothing, when not.
  bool appendRowsJson(std::string &out, std::size_t first, std::size_t count) const {
    return active_ && rows_.appendJson(out, first, count);
  }

  // The grid's text of the rows, chunk by chunk, shared by every session that shows the same
  // unchanged result (see ResultSet::sharedText); nothing when this result's rows were changed
  // here.
  std::optional<std::vector<std::shared_ptr<const RowsText>>> sharedText() const {
    return rows_.sharedText();
  }

private:
  // The fields of the key's table besides the key: what a write compares with the stored record.
  bool compared(const Field &field) const;
  std::string unchangedCondition() const;
  // Binds the row's values for unchangedCondition() from index on; returns the next index.
  int bindUnchanged(sqlite3_stmt *statement, int index, int row) const;
  // The row as stored now (the compared fields read anew, the others as they are), or nothing when
  // the record is gone.
  std::optional<std::vector<std::optional<std::string>>> readStored(int row) const;
  // Whether the record still holds what this result shows; when not, the row shows it as stored.
  bool unchangedOrShowStored(int row);
  [[noreturn]] void throwChanged(const std::vector<int> &rows) const;

  // Reads the select whole into a result: in parts on several threads when it may be
  // (data/SplitRead.h), else row by row on the connection itself.
  static void readSelect(Connection &connection, const std::string &sql,
                         const std::vector<Param> &params, SharedResult &into);
  void requireCurrent() const;
  std::size_t rowTotal() const { return static_cast<std::size_t>(rows_.rowCount()); }
  void bump() { ++generation_; }

  Connection *connection_ = nullptr;
  bool active_ = false;
  std::vector<Field> fields_;
  ResultSet rows_;
  int current_ = -1;
  bool eof_ = true;
  int keyField_ = -1;
  std::string keyTable_;
  std::string keyColumn_;
  bool editing_ = false;
  std::vector<std::optional<std::string>> pending_; // edited values by field index
  std::uint64_t generation_ = 0;
};

} // namespace data
