#include "data/History.h"

#include "data/Cells.h"
#include "data/Connection.h"
#include "data/Prepared.h"
#include "data/ReadAside.h"
#include "data/Text.h"

#include "base/Memory.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
// The pre-update hook is compiled into the system's library, but declared only on request.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace data::history {

// One row change as the hook saw it. Each side is a run of (column index, value) pairs: an insert
// fills only after, a delete only before, and an update holds in both just the columns whose value
// differs.
struct Recorder::Change {
  int table = 0; // index into schema::tables()
  std::int64_t key = 0;
  int op = 0; // SQLITE_INSERT, SQLITE_UPDATE, SQLITE_DELETE
  std::string before, after;
};

namespace {

// The database's size in bytes (0 when it cannot be read), at most 4 GiB: an upper bound for the
// content of any one of its tables.
std::size_t FileSize(sqlite3 *db) {
  std::int64_t pages = 0, pageSize = 0;
  for (auto [pragma, value] :
       {std::pair{"PRAGMA page_count", &pages}, std::pair{"PRAGMA page_size", &pageSize}}) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, pragma, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      *value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  const std::int64_t bytes = pages * pageSize;
  return bytes > 0 ? static_cast<std::size_t>(std::min<std::int64_t>(bytes, std::int64_t{1} << 32))
                   : 0;
}

Settings &settings() {
  static Settings instance;
  return instance;
}

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// The position found here is what Change::table stores. -1 means the name is not in the schema,
// which Hook() takes as a change to leave out and Page() as an entry to show without rows.
int TableIndex(std::string_view name) {
  const auto &all = schema::tables();
  for (std::size_t i = 0; i < all.size(); ++i)
    if (name == all[i].name)
      return static_cast<int>(i);
  return -1;
}

const schema::Table &TableNamed(const std::string &name) {
  const int index = TableIndex(name);
  if (index < 0)
    throw Error("历史记录中的表 " + name + " 不是台账的表");
  return schema::tables()[static_cast<std::size_t>(index)];
}

// How people call the dictionaries; the register is named by its table.
std::string Noun(const std::string &table) {
  if (table == "ZD_Item")
    return "类型";
  if (table == "ZD_State")
    return "状态";
  if (table == "ZD_Org")
    return "部门";
  return "";
}

// An index beyond the known columns gives a placeholder such as "#7" instead of reading past the
// end of the list.
std::string ColumnName(const schema::Table &table, std::uint64_t index) {
  return index < table.columns.size() ? table.columns[index] : "#" + std::to_string(index);
}

// The fields of one side of a row change: (column index, value) pairs.
std::vector<FieldChange> Fields(const schema::Table &table, std::string_view bytes, bool after) {
  std::vector<FieldChange> fields;
  cells::Reader reader(bytes);
  while (!reader.done()) {
    FieldChange field;
    // The reader only moves forward, so the index has to be taken before the value that follows
    // it.
    field.column = ColumnName(table, reader.varint());
    bool isNull = false;
    std::string text = reader.textNext(isNull);
    (after ? field.after : field.before) = std::move(text);
    (after ? field.afterNull : field.beforeNull) = isNull;
    fields.push_back(std::move(field));
  }
  return fields;
}

// Joins the two encoded sides of a change into one list with an entry for each column. A null
// pointer stands for a missing side, which is how adds and deletes come in. If before holds column
// 2 = "A" and after holds column 2 = "B", the result is a single field with both values.
RowChange Decode(const schema::Table &table, std::int64_t key, const char *before, int beforeSize,
                 const char *after, int afterSize) {
  RowChange row;
  row.key = key;
  std::vector<FieldChange> old =
      before ? Fields(table, {before, std::size_t(beforeSize)}, false) : std::vector<FieldChange>{};
  std::vector<FieldChange> now =
      after ? Fields(table, {after, std::size_t(afterSize)}, true) : std::vector<FieldChange>{};
  // Both sides name the same columns for an edit; an add has only after, a delete only before.
  row.fields = std::move(old);
  for (FieldChange &field : now) {
    auto same = std::find_if(row.fields.begin(), row.fields.end(),
                             [&](const FieldChange &f) { return f.column == field.column; });
    // A column found only in the after side, as with each column of an add, becomes a field of its
    // own, and its before value stays unset.
    if (same == row.fields.end()) {
      row.fields.push_back(std::move(field));
    } else {
      same->after = std::move(field.after);
      same->afterNull = field.afterNull;
    }
  }
  return row;
}

// NULL and a missing value both show as the placeholder, while an empty text stays empty.
std::string Shown(const std::optional<std::string> &value, bool isNull) {
  if (isNull || !value)
    return "(空)";
  return *value;
}

// Each flag counts as 0 or 1 in the sum, so inserts together with deletes give 2 and the kind
// "change", however many rows there were. An empty list would come out as "edit"; write() asks
// only when it has changes.
std::string KindOf(const std::vector<Recorder::Change> &changes) {
  bool inserts = false, deletes = false, updates = false;
  for (const auto &c : changes)
    (c.op == SQLITE_INSERT ? inserts : c.op == SQLITE_DELETE ? deletes : updates) = true;
  if (inserts + deletes + updates > 1)
    return "change";
  return inserts ? "add" : deletes ? "delete" : "edit";
}

// Builds the sentence stored with the operation. A single added or deleted dictionary entry is
// named, a single edit lists each changed field as old → new, and everything else gives only a
// count. Here rows is the number of recorded changes, so a row edited twice counts as two and gets
// the counting form.
std::string Summary(const std::string &kind, const std::string &table, std::int64_t rows,
                    const std::vector<Recorder::Change> &changes) {
  const std::string noun = Noun(table);
  const schema::Table &t = TableNamed(table);
  auto single = [&](const std::string &bytes, bool after) {
    // A dictionary entry is known by its name, the field after the key.
    for (const FieldChange &f : Fields(t, bytes, after))
      if (f.column != t.columns[0])
        return Shown(after ? f.after : f.before, after ? f.afterNull : f.beforeNull);
    return std::string();
  };
  if (kind == "add")
    return !noun.empty() && rows == 1 ? "增加 " + noun + ": " + single(changes[0].after, true)
                                      : "新增 " + std::to_string(rows) + " 条";
  if (kind == "delete")
    return !noun.empty() && rows == 1 ? "删除 " + noun + ": " + single(changes[0].before, false)
                                      : "删除 " + std::to_string(rows) + " 条";
  if (kind == "edit" && rows == 1) {
    RowChange row = Decode(t, changes[0].key, changes[0].before.data(),
                           static_cast<int>(changes[0].before.size()), changes[0].after.data(),
                           static_cast<int>(changes[0].after.size()));
    std::string text = "修改 ";
    for (std::size_t i = 0; i < row.fields.size(); ++i) {
      const FieldChange &f = row.fields[i];
      text += (i > 0 ? "；" : "") + (noun.empty() ? f.column : noun) + ": " +
              Shown(f.before, f.beforeNull) + " → " + Shown(f.after, f.afterNull);
    }
    return text;
  }
  return (kind == "edit" ? "修改 " : "更改 ") + std::to_string(rows) + " 条";
}

// Uses the re-entrant localtime_r, since localtime shares one buffer between threads. A date with
// a four-digit year takes 19 characters and fits the buffer easily.
std::string LocalTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The stored facts about an operation, without its table copy. The replaced flag tells whether
// such a copy exists; it is not the table's column of the same name, which holds the number of
// rows replaced.
struct Operation {
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string kind, table, summary;
  std::int64_t rows = 0;
  bool replaced = false;
};

// Tests content for NULL inside the query, so that a copy of a whole table is not loaded just to
// look an operation up.
std::optional<Operation> FindOperation(SQLite::Database &db, std::int64_t id) {
  SQLite::Statement read(db, std::string("SELECT id, at, kind, tbl, summary, rows, content IS NOT "
                                         "NULL FROM ") +
                                 kOperations + " WHERE id = ?");
  read.bind(1, static_cast<std::int64_t>(id));
  if (!read.executeStep())
    return std::nullopt;
  return Operation{read.getColumn(0).getInt64(),   read.getColumn(1).getInt64(),
                   read.getColumn(2).getString(),  read.getColumn(3).getString(),
                   read.getColumn(4).getString(),  read.getColumn(5).getInt64(),
                   read.getColumn(6).getInt() != 0};
}

std::string Named(const Operation &op) {
  return "#" + std::to_string(op.id) + "（" + LocalTime(op.at) + " " + op.summary + "）";
}

// Lists at most ten keys and then the total: for 12 keys, the first ten followed by " 等 12 条".
std::string KeyList(const std::vector<std::int64_t> &keys) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(keys.size(), 10);
  for (std::size_t i = 0; i < shown; ++i)
    text += (i > 0 ? "、" : "") + std::to_string(keys[i]);
  if (keys.size() > shown)
    text += " 等 " + std::to_string(keys.size()) + " 条";
  return text;
}

// For callers that cannot go on without the operation: a number that is no longer stored ends in
// an Error instead of an empty result.
Operation Required(SQLite::Database &db, std::int64_t id) {
  std::optional<Operation> op = FindOperation(db, id);
  if (!op)
    throw Error("操作 #" + std::to_string(id) +
                " 已不在历史记录中（可能已超过保留期限被清除），无法撤销，没有做任何修改");
  return *op;
}

// The first later operation that touched a row the operation touched (or, for a replaced table,
// anything of it), with the keys they share. An operation undone later, together with its undo,
// changed nothing in the end, so such pairs do not count; the rows' values are checked anyway
// before anything is written. Throws the refusal.
void RefuseIfTouchedLater(SQLite::Database &db, const Operation &op) {
  std::map<std::int64_t, std::vector<std::int64_t>> later; // operation -> keys shared
  {
    // A later import of the table touched every row; for an import, anything later did.
    SQLite::Statement whole(db, std::string("SELECT id FROM ") + kOperations +
                                    " WHERE tbl = ? AND id > ? AND (content IS NOT NULL OR ?)");
    whole.bind(1, op.table);
    whole.bind(2, static_cast<std::int64_t>(op.id));
    whole.bind(3, op.replaced ? 1 : 0);
    // The subscript alone creates an entry with no keys, which marks the operation as found
    // without knowing the rows it shares.
    while (whole.executeStep())
      later[whole.getColumn(0).getInt64()];
  }
  // An import has no list of single rows to compare by key; the query above has already gathered
  // everything later on its table.
  if (!op.replaced) {
    SQLite::Statement touched(db, std::string("SELECT r.op, r.key FROM ") + kRows +
                                      " AS r WHERE r.tbl = ? AND r.key IN " + "(SELECT key FROM " +
                                      kRows + " WHERE op = ?) AND r.op > ? ORDER BY r.op, r.key");
    touched.bind(1, op.table);
    touched.bind(2, static_cast<std::int64_t>(op.id));
    touched.bind(3, static_cast<std::int64_t>(op.id));
    while (touched.executeStep())
      later[touched.getColumn(0).getInt64()].push_back(touched.getColumn(1).getInt64());
  }
  if (later.empty())
    return;
  std::map<std::int64_t, std::int64_t> undoes;
  {
    SQLite::Statement undos(db, std::string("SELECT id, undoes FROM ") + kOperations +
                                    " WHERE tbl = ? AND id > ? AND undoes IS NOT NULL");
    undos.bind(1, op.table);
    undos.bind(2, static_cast<std::int64_t>(op.id));
    while (undos.executeStep())
      undoes[undos.getColumn(0).getInt64()] = undos.getColumn(1).getInt64();
  }
  // Walking from the newest operation down is what makes a chain of undos come out right. Say 9
  // undid 8 and 10 undid 9: 10 cancels itself and 9, then 9 is skipped and 8 stays, because its
  // change is in force again. Going upwards, 9 would wrongly cancel 8.
  std::set<std::int64_t> cancelled;
  for (auto it = later.rbegin(); it != later.rend(); ++it) {
    if (cancelled.count(it->first))
      continue;
    auto undo = undoes.find(it->first);
    if (undo != undoes.end() && later.count(undo->second)) {
      cancelled.insert(it->first);
      cancelled.insert(undo->second);
    }
  }
  // The map is ordered by number, so the refusal names the earliest operation that still counts.
  // The loop ends without throwing when all of them cancelled out.
  for (auto &[id, keys] : later) {
    if (cancelled.count(id))
      continue;
    // No shared keys are known for this one, so its own row changes supply them. If it has none,
    // as with an import, the message speaks of the whole table.
    if (keys.empty()) {
      SQLite::Statement ofLater(db, std::string("SELECT key FROM ") + kRows +
                                        " WHERE op = ? ORDER BY key LIMIT 11");
      ofLater.bind(1, static_cast<std::int64_t>(id));
      while (ofLater.executeStep())
        keys.push_back(ofLater.getColumn(0).getInt64());
    }
    const Operation next = Required(db, id);
    const std::string which = keys.empty() ? "整个表 " + op.table : "编号 " + KeyList(keys);
    throw Error("不能撤销操作 #" + std::to_string(op.id) + "：之后的操作 " + Named(next) +
                " 又修改了" + which + "。请先撤销之后的操作。没有做任何修改");
  }
}

std::string Changed(const std::string &table, std::int64_t key) {
  return "不能撤销：表 " + table + " 中编号 " + std::to_string(key) +
         " 的记录已在本程序之外被修改，没有做任何修改";
}

// Whether the stored row holds the values of a side of a change (column index, value pairs).
bool Holds(sqlite3_stmt *row, std::string_view side) {
  // Compares only the columns recorded in the change. After an edit of column 2, a different value
  // in column 4 does not stand in the way of the undo, and the undo leaves that value alone.
  cells::Reader reader(side);
  while (!reader.done()) {
    const int column = static_cast<int>(reader.varint());
    if (column >= sqlite3_column_count(row) || !reader.equalsNext(row, column))
      return false;
  }
  return true;
}

// Takes the operation's row changes back one by one, checking each row just before writing it. A
// mismatch can therefore turn up after earlier rows were already restored, so the caller needs a
// transaction around this that it rolls back when an exception comes out. The recorder's hook sees
// these writes like any others.
void UndoRows(SQLite::Database &db, const Operation &op) {
  const schema::Table &table = TableNamed(op.table);
  const std::string name = QuoteIdentifier(table.name);
  const std::string keyColumn = QuoteIdentifier(table.columns[0]);
  std::string all;
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    all += (i > 0 ? ", " : "") + QuoteIdentifier(table.columns[i]);
  Prepared current(db, "SELECT " + all + " FROM " + name + " WHERE " + keyColumn + " = ?");
  Prepared remove(db, "DELETE FROM " + name + " WHERE " + keyColumn + " = ?");

  // Newest change first, because one operation may have touched a row more than once. If a value
  // went A → B → C, the stored row holds C: the second change matches and brings back B, then the
  // first matches and brings back A. In the original order the first check would expect B and
  // fail.
  Prepared rows(db, std::string("SELECT key, old, new FROM ") + kRows +
                        " WHERE op = ? ORDER BY rowid DESC");
  sqlite3_bind_int64(rows.get(), 1, op.id);
  int rc;
  while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
    const std::int64_t key = sqlite3_column_int64(rows.get(), 0);
    // NULL marks a side that does not exist: no old side for an added row, no new side for a
    // deleted one.
    const bool hadBefore = sqlite3_column_type(rows.get(), 1) != SQLITE_NULL;
    const bool hasAfter = sqlite3_column_type(rows.get(), 2) != SQLITE_NULL;
    const std::string before(static_cast<const char *>(sqlite3_column_blob(rows.get(), 1)),
                             static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 1)));
    const std::string after(static_cast<const char *>(sqlite3_column_blob(rows.get(), 2)),
                            static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 2)));

    sqlite3_reset(current.get());
    sqlite3_bind_int64(current.get(), 1, key);
    const bool exists = sqlite3_step(current.get()) == SQLITE_ROW;
    // An added or edited row must be there with the values the operation gave it; a deleted row
    // must still be absent. If somebody has since added a new row under the deleted key, the undo
    // is refused rather than colliding with it.
    if (hasAfter ? !exists || !Holds(current.get(), after) : exists)
      throw Error(Changed(table.name, key));
    // Holds() read from the statement's current row, so it can be reset only now; resetting ends
    // the read before the same table is written.
    sqlite3_reset(current.get());

    if (!hadBefore) { // it was added: take it away
      sqlite3_reset(remove.get());
      sqlite3_bind_int64(remove.get(), 1, key);
      remove.exec();
      continue;
    }
    // Deleted or edited: write back the fields it had, under its own key.
    cells::Reader reader(before);
    // The bytes are read twice: scan collects the column numbers needed for the SQL text, then
    // reader binds the values to the finished statement. As the set of columns can differ from one
    // change to the next, the statement is prepared anew for each row.
    std::vector<int> columns;
    std::string sql;
    std::vector<std::pair<int, std::string_view>> unused;
    cells::Reader scan(before);
    while (!scan.done()) {
      columns.push_back(static_cast<int>(scan.varint()));
      scan.next();
    }
    if (!hasAfter) {
      sql = "INSERT INTO " + name + " (";
      for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i > 0 ? ", " : "") +
               QuoteIdentifier(ColumnName(table, static_cast<std::uint64_t>(columns[i])));
      sql += ") VALUES (";
      for (std::size_t i = 0; i < columns.size(); ++i)
        sql += i > 0 ? ", ?" : "?";
      sql += ")";
    } else {
      sql = "UPDATE " + name + " SET ";
      for (std::size_t i = 0; i < columns.size(); ++i)
        sql += (i > 0 ? ", " : "") +
               QuoteIdentifier(ColumnName(table, static_cast<std::uint64_t>(columns[i]))) + " = ?";
      sql += " WHERE " + keyColumn + " = ?";
    }
    Prepared put(db, sql);
    int index = 1;
    while (!reader.done()) {
      // Skips the column number, which the SQL text already accounts for; parameters follow the
      // order of the encoded pairs.
      reader.varint();
      reader.bindNext(put.get(), index++);
    }
    // After the loop index is one past the last value. With two changed columns they take
    // parameters 1 and 2, and the key in the WHERE clause takes 3. An INSERT has no such
    // parameter.
    if (hasAfter)
      sqlite3_bind_int64(put.get(), index, key);
    put.exec();
  }
  if (rc != SQLITE_DONE)
    throw SQLite::Exception(db.getHandle(), rc);
}

void UndoReplace(SQLite::Database &db, Recorder &recorder, const Operation &op) {
  const schema::Table &table = TableNamed(op.table);
  // The table as it is now is read for the history beside the work below (a refusal stops that
  // reading and keeps nothing of it).
  recorder.replacing(table);
  std::string content;
  {
    SQLite::Statement read(db, std::string("SELECT content FROM ") + kOperations + " WHERE id = ?");
    read.bind(1, static_cast<std::int64_t>(op.id));
    read.executeStep();
    const SQLite::Column column = read.getColumn(0);
    content = cells::Decompress(
        {static_cast<const char *>(column.getBlob()), static_cast<std::size_t>(column.getBytes())});
  }
  // The table must still hold what the operation left: as many rows, when nothing of this server
  // changed it since (what another tool did is not in the history).
  {
    SQLite::Statement count(db, "SELECT COUNT(*) FROM " + QuoteIdentifier(table.name));
    count.executeStep();
    if (count.getColumn(0).getInt64() != op.rows)
      throw Error("不能撤销：表 " + std::string(table.name) +
                  " 已在本程序之外被修改，没有做任何修改");
  }
  db.exec("DELETE FROM " + QuoteIdentifier(table.name));

  cells::Reader reader(content);
  const std::uint64_t columns = reader.varint();
  std::string row = "(";
  for (std::uint64_t i = 0; i < columns; ++i)
    row += i > 0 ? ", ?" : "?";
  row += ")";
  const std::string sql = "INSERT INTO " + QuoteIdentifier(table.name) + " VALUES " + row;
  // Rows go back many to a statement, as an import puts them in: a statement for each row cost a
  // quarter more of the inserting. The last few, fewer than a batch, go one by one.
  constexpr int kBatch = 32;
  std::string many = sql;
  for (int r = 1; r < kBatch; ++r)
    many += ", " + row;
  Prepared insert(db, sql);
  Prepared insertMany(db, many);
  const int width = static_cast<int>(columns);
  while (!reader.done()) {
    const cells::Reader batchStart = reader;
    sqlite3_reset(insertMany.get());
    int rows = 0;
    for (; rows < kBatch && !reader.done(); ++rows)
      for (int i = 0; i < width; ++i)
        reader.bindNext(insertMany.get(), rows * width + i + 1);
    if (rows == kBatch) {
      insertMany.exec();
      continue;
    }
    reader = batchStart;
    while (!reader.done()) {
      sqlite3_reset(insert.get());
      for (int i = 0; i < width; ++i)
        reader.bindNext(insert.get(), i + 1);
      insert.exec();
    }
  }
}

} // namespace

void Configure(const Settings &value) {
  settings() = value;
}

const Settings &CurrentSettings() {
  return settings();
}

void Ensure(SQLite::Database &db) {
  // AUTOINCREMENT: an operation's number is never handed out again after pruning, so a view
  // opened before the pruning cannot undo a different operation under an old number.
  db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kOperations +
          " (id INTEGER PRIMARY KEY AUTOINCREMENT, at INTEGER NOT NULL, tag TEXT NOT NULL, "
          "address TEXT NOT NULL, kind TEXT NOT NULL, tbl TEXT NOT NULL, rows INTEGER NOT NULL, "
          "undoes INTEGER, replaced INTEGER, content BLOB, summary TEXT NOT NULL)");
  // Serves the searches by table and number, such as the one for later operations on the same
  // table.
  db.exec(std::string("CREATE INDEX IF NOT EXISTS ") + kOperations + "_tbl ON " + kOperations +
          " (tbl, id)");
  db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kRows +
          " (op INTEGER NOT NULL, tbl TEXT NOT NULL, key INTEGER NOT NULL, old BLOB, new BLOB)");
  // One index finds the rows of an operation, for undoing and listing; the other finds the
  // operations that touched a given row, which RefuseIfTouchedLater() and the key filter of Page()
  // need.
  db.exec(std::string("CREATE INDEX IF NOT EXISTS ") + kRows + "_op ON " + kRows + " (op)");
  db.exec(std::string("CREATE INDEX IF NOT EXISTS ") + kRows + "_key ON " + kRows +
          " (tbl, key, op)");
}

// SQLite keeps one pre-update hook per connection, and setting another replaces it, so only one
// recorder can watch a connection at a time.
Recorder::Recorder(SQLite::Database &db) : db_(db) {
  sqlite3_preupdate_hook(db_.getHandle(), &Recorder::Hook, this);
  watching_ = true;
}

// The hook holds a pointer to this object and the reading thread uses its members, so both have to
// end first. Setting the flag lets the thread give up at its next row instead of reading a large
// table to the end.
Recorder::~Recorder() {
  stop();
  stopReading_ = true;
  if (reading_.joinable())
    reading_.join();
}

void Recorder::stop() {
  if (watching_)
    sqlite3_preupdate_hook(db_.getHandle(), nullptr, nullptr);
  watching_ = false;
}

// SQLite calls this before each row is changed. The values it offers are valid only during the
// call, so they are encoded into the change at once. An update of one column out of five stores
// just that column's index with its old and new value.
void Recorder::Hook(void *self, sqlite3 *db, int op, const char *database, const char *table,
                    long long oldKey, long long newKey) {
  auto &recorder = *static_cast<Recorder *>(self);
  if (std::strcmp(database, "main") != 0)
    return;
  const int index = TableIndex(table);
  if (index < 0)
    return;
  Change change;
  change.table = index;
  change.op = op;
  // An update is filed under the key the row had before; an insert has only the new key.
  change.key = op == SQLITE_INSERT ? newKey : oldKey;
  const int columns = sqlite3_preupdate_count(db);
  for (int i = 0; i < columns; ++i) {
    sqlite3_value *before = nullptr, *after = nullptr;
    // Old values exist only for updates and deletes, new ones only for inserts and updates; the
    // operation is tested first so that SQLite is not asked for a side it does not have.
    if (op != SQLITE_INSERT && sqlite3_preupdate_old(db, i, &before) != SQLITE_OK)
      before = nullptr;
    if (op != SQLITE_DELETE && sqlite3_preupdate_new(db, i, &after) != SQLITE_OK)
      after = nullptr;
    if (op == SQLITE_UPDATE && (!before || !after || cells::SameValue(before, after)))
      continue;
    if (before) {
      cells::PutVarint(change.before, static_cast<std::uint64_t>(i));
      cells::PutValue(change.before, before);
    }
    if (after) {
      cells::PutVarint(change.after, static_cast<std::uint64_t>(i));
      cells::PutValue(change.after, after);
    }
  }
  // When an update gives the row another key, the new one is noted separately, so that touched()
  // reports both.
  if (op == SQLITE_UPDATE && oldKey != newKey)
    recorder.movedTo_.emplace_back(index, newKey);
  if (op == SQLITE_UPDATE && change.before.empty())
    return; // written with the values it had
  recorder.changes_.push_back(std::move(change));
}

// Groups the keys by table name, with one entry per change: a row edited twice appears twice. Rows
// of a table handed to replacing() are not included from then on, since the hook is off.
std::map<std::string, std::vector<std::int64_t>> Recorder::touched() const {
  std::map<std::string, std::vector<std::int64_t>> keys;
  const auto &all = schema::tables();
  for (const Change &change : changes_)
    keys[all[static_cast<std::size_t>(change.table)].name].push_back(change.key);
  for (const auto &[table, key] : movedTo_)
    keys[all[static_cast<std::size_t>(table)].name].push_back(key);
  return keys;
}

// Has to be called before the table is emptied. The copy is read on a second connection in a
// thread where one can be opened, otherwise on this connection before the call returns. The thread
// keeps a reference to table, which must therefore outlive it.
void Recorder::replacing(const schema::Table &table) {
  stop();
  finishReading(); // one table per operation; a second call waits for the first
  replacedTable_ = table.name;
  std::unique_ptr<ReadAside> reading = ReadAside::Open(db_.getHandle());
  if (!reading) {
    readWhole(db_.getHandle(), table);
    return;
  }
  reading_ = std::thread([this, reading = std::move(reading), &table] {
    try {
      readWhole(reading->get(), table);
    } catch (...) {
      // An exception leaving a thread would end the process, so it is kept here and thrown again
      // by finishReading() in the caller's thread.
      readingFailed_ = std::current_exception();
    }
  });
}

// Encodes the whole table into one buffer and compresses it. The members are set only at the very
// end, so a reading that fails or is stopped leaves no partial copy behind.
void Recorder::readWhole(sqlite3 *db, const schema::Table &table) {
  std::string all;
  for (std::size_t i = 0; i < table.columns.size(); ++i)
    all += (i > 0 ? ", " : "") + QuoteIdentifier(table.columns[i]);
  const std::string sql = "SELECT " + all + " FROM " + QuoteIdentifier(table.name);
  sqlite3_stmt *read = nullptr;
  if (const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &read, nullptr); rc != SQLITE_OK)
    throw SQLite::Exception(db, rc);
  const int columns = static_cast<int>(table.columns.size());
  std::string content;
  // Room for the whole file at once: grown step by step, the buffer of a large table was copied
  // and its fresh pages touched again at every step, which took longer than the reading itself.
  // Pages never written are never touched, so the room costs address space only; those written
  // come 2 MB at a time, a fault each, not one fault every 4 KB.
  content.reserve(FileSize(db));
  base::PreferLargePages(content.data(), content.capacity());
  // Written even for a table without rows, so the encoded content is not empty and its reader
  // knows how many values make a row.
  cells::PutVarint(content, static_cast<std::uint64_t>(columns));
  std::int64_t rows = 0;
  int rc;
  while (!stopReading_ && (rc = sqlite3_step(read)) == SQLITE_ROW) {
    for (int i = 0; i < columns; ++i)
      cells::PutColumn(content, read, i);
    ++rows;
  }
  // Tested before rc, which has no value yet if the stop came before the first step.
  if (stopReading_) {
    sqlite3_finalize(read);
    return; // the write is given up: nothing will be recorded
  }
  if (rc != SQLITE_DONE) {
    // The exception takes its message from the connection, so it is built before finalizing, which
    // could change that message.
    SQLite::Exception failed(db, rc);
    sqlite3_finalize(read);
    throw failed;
  }
  sqlite3_finalize(read);
  replacedContent_ = cells::Compress(content);
  replacedRows_ = rows;
}

// Joining comes first: only then may this thread look at the failure or the copy the other one
// left. The stored failure is cleared as it is thrown, so it is reported once.
void Recorder::finishReading() {
  if (!reading_.joinable())
    return;
  reading_.join();
  if (readingFailed_)
    std::rethrow_exception(std::exchange(readingFailed_, nullptr));
}

// Stores what was gathered as one operation and returns its number, or 0 when nothing changed. The
// hook is taken off first so that the history's own inserts do not pass through it, and a failure
// of the background reading surfaces here before anything is stored.
std::int64_t Recorder::write(const Actor &actor) {
  stop();
  finishReading();
  if (changes_.empty() && replacedTable_.empty())
    return 0;
  std::string kind, table, summary;
  std::int64_t rows = 0;
  if (!replacedTable_.empty()) {
    kind = "import";
    table = replacedTable_;
    // Counted after the replacement, so this is the new number of rows, while replacedRows_ is the
    // old one. UndoReplace() later compares the table with this count.
    SQLite::Statement count(db_, "SELECT COUNT(*) FROM " + QuoteIdentifier(table));
    count.executeStep();
    rows = count.getColumn(0).getInt64();
    summary = "导入 " + table + ": " + std::to_string(rows) + " 条替换 " +
              std::to_string(replacedRows_) + " 条";
  } else {
    kind = KindOf(changes_);
    table = schema::tables()[static_cast<std::size_t>(changes_.front().table)].name;
    rows = static_cast<std::int64_t>(changes_.size());
    summary = Summary(kind, table, rows, changes_);
  }
  // An undo keeps the table and row count worked out above and changes only kind and summary. The
  // undone operation's text is added if that operation is still stored.
  if (undoes_ != 0) {
    const std::optional<Operation> undone = FindOperation(db_, undoes_);
    summary = "撤销 #" + std::to_string(undoes_) + (undone ? "（" + undone->summary + "）" : "");
    kind = "undo";
  }

  Prepared op(db_, std::string("INSERT INTO ") + kOperations +
                       " (at, tag, address, kind, tbl, rows, undoes, replaced, content, summary) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  Bind(op.get(), 1, Now());
  Bind(op.get(), 2, actor.tag);
  Bind(op.get(), 3, actor.address);
  Bind(op.get(), 4, kind);
  Bind(op.get(), 5, table);
  Bind(op.get(), 6, rows);
  Bind(op.get(), 7, undoes_ != 0 ? Param(undoes_) : Param(nullptr));
  Bind(op.get(), 8, replacedTable_.empty() ? Param(nullptr) : Param(replacedRows_));
  // The copy is bound without being duplicated; it is a member and so stays in place until the
  // statement has run. Whether this column is NULL is what later tells a replacement from single
  // changes.
  if (replacedTable_.empty())
    sqlite3_bind_null(op.get(), 9);
  else
    sqlite3_bind_blob(op.get(), 9, replacedContent_.data(),
                      static_cast<int>(replacedContent_.size()), SQLITE_STATIC);
  Bind(op.get(), 10, summary);
  op.exec();
  // Read before the row changes are inserted, since each of those inserts sets the connection's
  // last row id anew.
  const std::int64_t id = sqlite3_last_insert_rowid(db_.getHandle());

  Prepared row(db_, std::string("INSERT INTO ") + kRows +
                        " (op, tbl, key, old, new) VALUES (?, ?, ?, ?, ?)");
  for (const Change &change : changes_) {
    sqlite3_reset(row.get());
    sqlite3_bind_int64(row.get(), 1, id);
    sqlite3_bind_text(row.get(), 2, schema::tables()[static_cast<std::size_t>(change.table)].name,
                      -1, SQLITE_STATIC);
    sqlite3_bind_int64(row.get(), 3, change.key);
    auto side = [&](int index, const std::string &bytes, bool present) {
      if (present)
        sqlite3_bind_blob(row.get(), index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_STATIC);
      else
        sqlite3_bind_null(row.get(), index);
    };
    // The operation decides whether a side is NULL, not the length of its bytes, because
    // UndoRows() and Page() tell adds, edits and deletes apart by it.
    side(4, change.before, change.op != SQLITE_INSERT);
    side(5, change.after, change.op != SQLITE_DELETE);
    row.exec();
  }
  changes_.clear();
  return id;
}

// Returns up to count entries, newest first, with numbers below before; 0 or less starts at the
// newest. Passing the last entry's number gives the next page. Each entry carries at most
// rowsPerEntry decoded rows, while rowCount still gives the full number. Keys in the filter count
// only together with a table.
std::vector<Entry> Page(SQLite::Database &db, const Filter &filter, std::int64_t before, int count,
                        int rowsPerEntry) {
  const std::int64_t below = before > 0 ? before : kNoLimit;
  std::string sql = std::string("SELECT id, at, tag, address, kind, tbl, rows, summary FROM ") +
                    kOperations + " WHERE id < ?";
  std::string keys;
  // Replacements are let in beside the matching rows, because they affect each key but have no row
  // changes listed under it. The keys travel as one JSON text, such as "[3,8]", so the SQL has the
  // same parameters for any number of them.
  if (!filter.table.empty() && !filter.keys.empty()) {
    sql += std::string(" AND (id IN (SELECT op FROM ") + kRows +
           " WHERE tbl = ? AND key IN (SELECT value FROM json_each(?))) OR (tbl = ? AND content "
           "IS NOT NULL))";
    keys = "[";
    for (std::size_t i = 0; i < filter.keys.size(); ++i)
      keys += (i > 0 ? "," : "") + std::to_string(filter.keys[i]);
    keys += "]";
  } else if (!filter.table.empty()) {
    sql += " AND tbl = ?";
  }
  sql += " ORDER BY id DESC LIMIT ?";
  SQLite::Statement read(db, sql);
  // Follows the order of the question marks: limit number, table, keys, table again, count.
  // Without keys it is limit number, table, count.
  int index = 1;
  read.bind(index++, static_cast<std::int64_t>(below));
  if (!filter.table.empty()) {
    read.bind(index++, filter.table);
    if (!filter.keys.empty()) {
      read.bind(index++, keys);
      read.bind(index++, filter.table);
    }
  }
  read.bind(index, count);

  std::vector<Entry> entries;
  while (read.executeStep()) {
    Entry e;
    e.id = read.getColumn(0).getInt64();
    e.time = LocalTime(read.getColumn(1).getInt64());
    e.tag = read.getColumn(2).getString();
    e.address = read.getColumn(3).getString();
    e.kind = read.getColumn(4).getString();
    e.table = read.getColumn(5).getString();
    e.rowCount = read.getColumn(6).getInt64();
    e.text = read.getColumn(7).getString();
    entries.push_back(std::move(e));
  }
  Prepared rows(db, std::string("SELECT key, old, new FROM ") + kRows +
                        " WHERE op = ? ORDER BY rowid LIMIT ?");
  for (Entry &e : entries) {
    const int t = TableIndex(e.table);
    if (t < 0)
      continue;
    sqlite3_reset(rows.get());
    sqlite3_bind_int64(rows.get(), 1, e.id);
    sqlite3_bind_int(rows.get(), 2, rowsPerEntry);
    while (sqlite3_step(rows.get()) == SQLITE_ROW) {
      auto blob = [&](int column) {
        return sqlite3_column_type(rows.get(), column) == SQLITE_NULL
                   ? nullptr
                   : static_cast<const char *>(sqlite3_column_blob(rows.get(), column));
      };
      // These pointers are good only until the next step or reset; Decode() puts the values into
      // strings of its own before that.
      const char *old = blob(1);
      const char *now = blob(2);
      e.rows.push_back(Decode(
          schema::tables()[static_cast<std::size_t>(t)], sqlite3_column_int64(rows.get(), 0), old,
          sqlite3_column_bytes(rows.get(), 1), now, sqlite3_column_bytes(rows.get(), 2)));
    }
  }
  return entries;
}

// All refusals based on the history come before the first write. The number is handed to the
// recorder so that write(), which the caller still has to call, stores the result as an undo of
// it.
void Undo(SQLite::Database &db, Recorder &recorder, std::int64_t operation) {
  const Operation op = Required(db, operation);
  RefuseIfTouchedLater(db, op);
  recorder.undoing(op.id);
  if (op.replaced)
    UndoReplace(db, recorder, op);
  else
    UndoRows(db, op);
}

// Removes a limited amount per call, so that the write lock is held briefly, and returns how much
// went. With a positive batch, 0 means there was nothing left to remove.
int PruneBatch(SQLite::Database &db, std::chrono::system_clock::time_point now, int batch) {
  // With keepDays at 30 the cutoff lies 2592000 seconds before now. An operation stamped exactly
  // at the cutoff is kept.
  const std::int64_t cutoff =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count() -
      static_cast<std::int64_t>(settings().keepDays) * 86400;
  // Takes the write lock at the start, so no other connection can write between the search and the
  // deletes. If something throws, the transaction rolls back as it goes out of scope.
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  // Oldest first and only a leading run, so that every row whose operation is gone lies below the
  // first operation kept: that is how the rows are found afterwards, a bounded number at a time.
  std::vector<std::int64_t> expired;
  {
    SQLite::Statement oldest(db, std::string("SELECT id, at FROM ") + kOperations +
                                     " ORDER BY id LIMIT ?");
    oldest.bind(1, batch);
    while (oldest.executeStep() && oldest.getColumn(1).getInt64() < cutoff)
      expired.push_back(oldest.getColumn(0).getInt64());
  }
  if (!expired.empty()) {
    SQLite::Statement drop(db, std::string("DELETE FROM ") + kOperations + " WHERE id <= ?");
    drop.bind(1, static_cast<std::int64_t>(expired.back()));
    drop.exec();
  }
  SQLite::Statement orphans(db, std::string("DELETE FROM ") + kRows +
                                    " WHERE rowid IN (SELECT "
                                    "rowid FROM " +
                                    kRows + " WHERE op < (SELECT COALESCE(MIN(id), ?) FROM " +
                                    kOperations + ") LIMIT ?)");
  // When no operation is left the minimum is NULL, and this largest number takes its place, so
  // that all remaining row changes count as orphaned.
  orphans.bind(1, static_cast<std::int64_t>(kNoLimit));
  // A batch of 100 operations allows 2500 row changes. What exceeds that stays below the first
  // kept operation and is found by later calls, even when no operation expires then.
  orphans.bind(2, batch * 25);
  const int rows = orphans.exec();
  transaction.commit();
  return static_cast<int>(expired.size()) + rows;
}

} // namespace data::history
