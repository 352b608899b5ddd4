#include "data/Connection.h"

#include "data/Schema.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <string_view>

namespace data {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The file named by a "DriverID=SQLite;Database=<file>" definition.
std::string databaseFile(const std::string &definition) {
  bool haveDriver = false, haveDatabase = false;
  std::string file;
  std::string_view rest = definition;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view pair = trimmed(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    if (pair.empty())
      continue; // tolerates "a=b;;c=d" and a trailing ';'
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos)
      throw Error("connection definition: '" + std::string(pair) +
                  "' is not of the form key=value");
    const std::string key = lowerAscii(trimmed(pair.substr(0, equals)));
    const std::string_view value = trimmed(pair.substr(equals + 1));
    if (key == "driverid") {
      if (haveDriver)
        throw Error("connection definition: DriverID is given twice");
      if (lowerAscii(value) != "sqlite")
        throw Error("connection definition: driver '" + std::string(value) +
                    "' is not supported (only SQLite)");
      haveDriver = true;
    } else if (key == "database") {
      if (haveDatabase)
        throw Error("connection definition: Database is given twice");
      if (value.empty())
        throw Error("connection definition: Database is empty");
      file = value;
      haveDatabase = true;
    } else {
      throw Error("connection definition: unknown key '" +
                  std::string(trimmed(pair.substr(0, equals))) + "'");
    }
  }
  if (!haveDriver)
    throw Error("connection definition: DriverID is missing");
  if (!haveDatabase)
    throw Error("connection definition: Database is missing");
  return file;
}

} // namespace

Connection::~Connection() {
  close();
}

void Connection::open(const std::string &definition) {
  const std::string file = databaseFile(definition);
  close();
  // A connection belongs to one session and is used under its lock, one thread at a time, so the
  // library's own per-call mutex (taken by every column read) buys nothing: opened without it.
  auto db = std::make_unique<SQLite::Database>(
      file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOMUTEX, kBusyTimeoutMs);
  // Many sessions share the file: WAL lets readers run beside the one writer, normal locking
  // releases the file between transactions, and the busy time-out turns short lock waits into
  // waits, not errors.
  db->exec("PRAGMA locking_mode=NORMAL");
  db->exec("PRAGMA journal_mode=WAL");
  db->exec("PRAGMA synchronous=NORMAL");
  db->exec("PRAGMA cache_size=10000");
  db->exec("PRAGMA foreign_keys=ON");
  schema::ensure(*db);
  db_ = std::move(db);
}

void Connection::close() {
  db_.reset();
}

SQLite::Database &Connection::db() {
  if (!db_)
    throw Error("connection is not open");
  return *db_;
}

} // namespace data
