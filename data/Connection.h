#pragma once

#include "data/History.h"
#include "data/Process.h"

#include <SQLiteCpp/Database.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace data {

class WriteScope;

// The one exception type of the data layer. SQLite's own errors arrive as SQLite::Exception, which
// is also a std::runtime_error; this one is for misuse of a query object (closed dataset, no
// current record, a field that does not exist).
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A session's connection to the database file. It is opened with a connection definition text of
// the form "DriverID=SQLite;Database=<file>"; a relative file name lies in the process's current
// folder. Opening creates the file and the four tables when they are missing and applies the
// settings that let thirty sessions work side by side (WAL journal, normal locking, a busy
// time-out). The process object keeps the open connections of the server and outlives them.
class Connection {
public:
  explicit Connection(Process &process) : process_(process) {}
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;
  ~Connection();

  // Throws data::Error on a malformed definition and SQLite::Exception when the file cannot be
  // opened.
  void open(const std::string &definition);
  void close();
  bool connected() const { return db_ != nullptr; }

  // Throws data::Error when the connection is not open.
  SQLite::Database &db();

  // Throws data::Error when the file at the connection's path is no longer the file it opened
  // (removed, or replaced by another): writes would go to a file nobody will open again.
  void checkFile() const;
  Process &process() const { return process_; }
  // Sets the database library up for the process (its page cache pool, about 17 MB); done by the
  // process object, so that the pool is part of the server's own memory from the start rather
  // than of its first session.
  static void prepareLibrary();

  // The file as given, and which file it is (for what is shared between its connections).
  const std::string &file() const { return file_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

  // Who writes through this connection (the session's tag and the browser's address), for the
  // history of its changes.
  const history::Actor &actor() const { return actor_; }
  void setActor(history::Actor actor) { actor_ = std::move(actor); }

  // Kept for parity with the form's start-up; there is no login on this connection.
  bool LoginPrompt = true;

  // How long a statement waits for another connection's lock before it fails.
  static constexpr int kBusyTimeoutMs = 5000;

private:
  friend class WriteScope;

  Process &process_;
  std::unique_ptr<SQLite::Database> db_;
  std::string file_; // as given, for messages: never made absolute
  history::Actor actor_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  WriteScope *writeScope_ = nullptr; // the write running on this connection, if any
};

} // namespace data
