#pragma once

#include <memory>

struct sqlite3;

namespace data {

// A second connection to a writer's database, in a read transaction that holds the database as
// its last commit left it: what was there before a write, read on another thread while the write
// goes on (a backup, the old content of a table an import replaces). In WAL mode the writer's
// changes stay out of it until the writer commits, and the reader never holds the writer up.
class ReadAside {
public:
  // Opens one and begins its reading on the calling thread, so the reading holds what was
  // committed when this returns. Null when the database has no file of its own or is not in WAL
  // mode (there a reader's lock would stop the writer from spilling its pages, and a backup
  // cannot read the connection that writes), or when the file does not open.
  static std::unique_ptr<ReadAside> Open(sqlite3 *writer);
  // Whether Open() can succeed for this writer's database.
  static bool Possible(sqlite3 *writer);

  ~ReadAside(); // ends the reading and closes the connection
  ReadAside(const ReadAside &) = delete;
  ReadAside &operator=(const ReadAside &) = delete;

  // The connection, for the thread that reads; a connection belongs to one thread at a time.
  sqlite3 *get() const { return db_; }

private:
  explicit ReadAside(sqlite3 *db) : db_(db) {}
  sqlite3 *db_;
};

} // namespace data
