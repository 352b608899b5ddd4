/*
 * Opens a read-only second connection to the writer's file and pins a snapshot in a transaction
 * that lasts until the destructor ends it.
 */
#include "data/ReadAside.h"

#include <sqlite3.h>

namespace data {

bool ReadAside::Possible(sqlite3 *writer) {
  const char *file = sqlite3_db_filename(writer, "main");
  // An in-memory or temporary database has a null or empty name.
  if (file == nullptr || *file == '\0')
    return false;
  sqlite3_stmt *mode = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(writer, "PRAGMA journal_mode", -1, &mode, nullptr) == SQLITE_OK &&
      sqlite3_step(mode) == SQLITE_ROW) {
    const unsigned char *name = sqlite3_column_text(mode, 0);
    wal = name != nullptr && sqlite3_stricmp(reinterpret_cast<const char *>(name), "wal") == 0;
  }
  // Frees the text name points to, so the comparison comes first.
  sqlite3_finalize(mode);
  return wal;
}

std::unique_ptr<ReadAside> ReadAside::Open(sqlite3 *writer) {
  if (!Possible(writer))
    return nullptr;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(sqlite3_db_filename(writer, "main"), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle that must be closed; null is harmless.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  // From here the destructor closes db, also when the first read fails.
  std::unique_ptr<ReadAside> reading(new ReadAside(db));
  // BEGIN alone takes no snapshot; the first read does.
  if (sqlite3_exec(db, "BEGIN; SELECT 1 FROM sqlite_schema LIMIT 1", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    return nullptr;
  return reading;
}

ReadAside::~ReadAside() {
  sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db_);
}

} // namespace data
