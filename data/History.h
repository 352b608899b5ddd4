#pragma once

#include "data/Schema.h"

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;

// The history of every change the server makes to the register, kept in the same database file in
// tables of its own and written in the same transaction as the change, so it can never disagree
// with the data. An operation (one user action: a cell edit, an add, a delete, an import, a
// dictionary change, an undo) has its time, the session's tag, the browser's address and its kind;
// each row it changed has its key and the old and new values of the fields that changed (a deleted
// row all of them). An import keeps the whole table it replaced, compressed.
//
// Changes made outside the server (another tool) leave no history: undo then refuses to put back
// rows that no longer hold what the history says they were changed to.
namespace data::history {

inline constexpr const char *kOperations = "EquipReg_History";
inline constexpr const char *kRows = "EquipReg_HistoryRow";

// Who made a change: the first six characters of the session and the browser's address.
struct Actor {
  std::string tag;
  std::string address;
};

// Process-wide settings from equipreg.ini, fixed at start.
struct Settings {
  int keepDays = 90;
  int importBackups = 10;
  int dailyBackups = 14;
};
void Configure(const Settings &settings);
const Settings &CurrentSettings();

// Creates the history tables and their indexes when the database lacks them (an old file, or one
// another tool wrote). The register's own tables are never touched.
void Ensure(SQLite::Database &db);

// Watches the rows one write changes and writes them as one operation of the history. Made by the
// write scope after its transaction began; write() goes before the commit. While it lives, every
// insert, update and delete of a register table on the connection is noted (SQLite's pre-update
// hook), whatever statement made it.
class Recorder {
public:
  explicit Recorder(SQLite::Database &db);
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // Before a statement that empties the table to fill it anew (an import, the undo of one): keeps
  // the table's whole content, compressed, and stops noting rows for the rest of the operation.
  // The emptying runs fast again only without the hook, which this removes.
  //
  // The content is the one the last commit left, so call it before the transaction changed the
  // table. Where it can (data/ReadAside.h), it is read on another thread while the write goes on;
  // write() waits for it.
  void replacing(const schema::Table &table);
  // Marks the operation as the undo of another.
  void undoing(std::int64_t operation) { undoes_ = operation; }

  // Writes the operation and its rows; returns its number, or 0 when nothing changed (then nothing
  // is written). Stops noting. Throws SQLite::Exception when the history cannot be written, which
  // makes the write scope roll the whole change back.
  std::int64_t write(const Actor &actor);

  // The keys of the register's rows changed so far, by table (a row given another key: both).
  // Complete only while nothing was replaced.
  std::map<std::string, std::vector<std::int64_t>> touched() const;
  bool replacedWhole() const { return !replacedTable_.empty(); }

  struct Change; // one noted row

private:
  static void Hook(void *self, sqlite3 *db, int op, const char *database, const char *table,
                   long long oldKey, long long newKey);
  void stop();
  // Reads the table's whole content on the given connection into replacedContent_.
  void readWhole(sqlite3 *db, const schema::Table &table);
  // Waits for the content read on the other thread; rethrows what it failed with.
  void finishReading();

  SQLite::Database &db_;
  bool watching_ = false;
  std::vector<Change> changes_;
  std::vector<std::pair<int, std::int64_t>> movedTo_; // (table, new key) of rows given another key
  std::int64_t undoes_ = 0;
  std::string replacedTable_;
  std::string replacedContent_; // compressed
  std::int64_t replacedRows_ = 0;
  std::thread reading_;                   // reads the replaced content, while it runs
  std::exception_ptr readingFailed_;      // what it failed with
  std::atomic<bool> stopReading_ = false; // set when the write is given up
};

// One field of a row in the view: its column name and its values before and after (null: absent,
// i.e. the row did not exist on that side, or the value was NULL).
struct FieldChange {
  std::string column;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool beforeNull = false; // the field existed and held NULL
  bool afterNull = false;
};
struct RowChange {
  std::int64_t key = 0;
  std::vector<FieldChange> fields;
};

// One operation as the view shows it.
struct Entry {
  std::int64_t id = 0;
  std::string time; // local time, "2026-12-14 12:33:37"
  std::string tag;
  std::string address;
  std::string kind; // edit, add, delete, import, undo
  std::string table;
  std::string text; // what happened in words
  std::int64_t rowCount = 0;
  std::vector<RowChange> rows; // the first few rows, for the view
};

// Which operations a view lists: all, those of one table, or those that touched given keys of a
// table (and the imports of that table, which touched every row).
struct Filter {
  std::string table;              // empty: every table
  std::vector<std::int64_t> keys; // empty: the whole table
};

// One page of operations, newest first, with numbers below `before` (0: from the newest).
// rowsPerEntry bounds the rows read per operation, so a page costs the same on any history.
std::vector<Entry> Page(SQLite::Database &db, const Filter &filter, std::int64_t before, int count,
                        int rowsPerEntry = 5);

// Puts back what the operation changed, as the operation the recorder of the running write scope
// writes (marked as the undo of this one). Throws data::Error with a message for the user, having
// changed nothing it keeps (the scope rolls back), when a later operation touched the same rows,
// when the rows no longer hold what the operation left (changed outside the server) or when the
// operation is no longer in the history. Undoing a delete gives the rows their own keys back;
// undoing an import puts back the table it replaced.
void Undo(SQLite::Database &db, Recorder &recorder, std::int64_t operation);

// Deletes up to `batch` operations (and their rows) older than the settings keep, in one short
// transaction of its own; returns how many went. Call repeatedly until it returns less than batch.
int PruneBatch(SQLite::Database &db, std::chrono::system_clock::time_point now, int batch = 200);

} // namespace data::history
