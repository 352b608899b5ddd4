#pragma once

#include "data/Connection.h"
#include "data/History.h"
#include "data/WriteTurn.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace data {

namespace shared_reads {
class Watch;
}

// What a write does, in terms a reader of the register's history understands.
enum class OperationKind {
  Statement, // a statement the caller did not describe further
  Add,       // new records
  Edit,      // changed fields of existing records
  Delete,    // records removed
  Import,    // a table replaced by a file's records
  Undo,      // what an earlier operation changed, put back
};

// The description of one write, filled in by whoever starts it and completed while it runs.
struct Operation {
  OperationKind kind = OperationKind::Statement;
  std::string table;              // the register table it changes; empty when not known
  std::vector<std::int64_t> keys; // the records it touched, by key, where the writer knows them
};

// The one way this program writes to the database. A scope takes the process's write turn (so the
// sessions of this server wait for each other instead of failing on SQLite's lock), refuses to
// start when the server is stopping or the database file was removed or replaced, and runs
// everything done through it in one IMMEDIATE transaction: taken up front, the write lock makes
// the busy time-out wait for other processes rather than fail on a lock upgrade.
//
// commit() is where the history of the change is recorded, inside the transaction it describes,
// so a change and its history are kept or lost together. Leaving the scope without commit() rolls
// everything back.
//
// A scope opened on a connection that already runs one joins it: its statements are part of the
// outer write, its operation() is the outer one, and its commit() leaves the commit to the outer
// scope. So a query object's write can be part of a larger operation (adding many records at once).
//
// After the commit, the results that sessions share are brought up to date with the rows the write
// changed (data/SharedReads.h), still in the write's turn.
//
// A scope belongs to the thread that made it, like the connection's session.
class WriteScope {
public:
  // Throws data::Error with a message for the user when the turn does not come within its wait
  // limit, when the server is stopping, or when the database file was removed or replaced;
  // SQLite::Exception when the transaction cannot begin. Nothing is written in either case.
  WriteScope(Connection &connection, Operation operation);
  // Rolls back unless committed; never throws.
  ~WriteScope();
  WriteScope(const WriteScope &) = delete;
  WriteScope &operator=(const WriteScope &) = delete;

  // The database to run the write's statements on, inside the transaction.
  SQLite::Database &db();
  Connection &connection() { return connection_; }
  // The write's description (the outermost scope's, when joined); writers add the keys they touch.
  Operation &operation();
  // What notes the rows this write changes for its history (the outermost scope's).
  history::Recorder &recorder();
  // The number of the operation commit() wrote to the history; 0 before, or when nothing changed.
  std::int64_t recorded() const { return recorded_; }
  // Whether this scope joined one already open on its connection.
  bool joined() const { return outer_ != nullptr; }

  // Throws data::Error when the server is stopping, which rolls the write back; for writes that
  // run many statements.
  void throwIfStopping() const;

  // Records the change's history and commits. Throws SQLite::Exception when the commit fails (the
  // transaction then rolls back at the scope's end) and data::Error when already committed.
  void commit();

private:
  Connection &connection_;
  WriteScope *outer_ = nullptr;   // the scope this one joined
  std::optional<WriteTurn> turn_; // held by the outermost scope only
  Operation operation_;
  std::optional<history::Recorder> recorder_;
  std::unique_ptr<shared_reads::Watch> watch_; // the outermost scope's
  std::int64_t recorded_ = 0;
  bool open_ = false; // the transaction is begun and neither committed nor rolled back
  bool committed_ = false;
};

} // namespace data
