#include "data/Connection.h"

#include "data/Checkpoints.h"
#include "data/History.h"
#include "data/ProcessState.h"
#include "data/Schema.h"
#include "data/SharedReads.h"
#include "data/Text.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

#include <mutex>
#include <string_view>

namespace data {

namespace {

// The file named by a "DriverID=SQLite;Database=<file>" definition.
std::string databaseFile(const std::string &definition) {
  bool haveDriver = false, haveDatabase = false;
  std::string file;
  std::string_view rest = definition;
  while (!rest.empty()) {
    const std::size_t semicolon = rest.find(';');
    const std::string pair = Trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
    if (pair.empty())
      continue; // tolerates "a=b;;c=d" and a trailing ';'
    const std::size_t equals = pair.find('=');
    if (equals == std::string::npos)
      throw Error("connection definition: '" + std::string(pair) +
                  "' is not of the form key=value");
    const std::string key = LowerAscii(Trim(pair.substr(0, equals)));
    const std::string value = Trim(pair.substr(equals + 1));
    if (key == "driverid") {
      if (haveDriver)
        throw Error("connection definition: DriverID is given twice");
      if (LowerAscii(value) != "sqlite")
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
      throw Error("connection definition: unknown key '" + Trim(pair.substr(0, equals)) + "'");
    }
  }
  if (!haveDriver)
    throw Error("connection definition: DriverID is missing");
  if (!haveDatabase)
    throw Error("connection definition: Database is missing");
  return file;
}

bool SameFile(const struct stat &a, dev_t device, ino_t inode) {
  return a.st_dev == device && a.st_ino == inode;
}

std::string GoneMessage(const std::string &file) {
  return "数据库文件 " + std::filesystem::path(file).filename().string() +
         " 已被删除或替换，数据不能再写入；请重新启动服务器";
}

} // namespace

Connection::~Connection() {
  close();
}

void Connection::open(const std::string &definition) {
  const std::string file = databaseFile(definition);
  close();
  // While other sessions hold the file open, the path must still lead to it: opening a path whose
  // file was removed would start an empty register beside theirs.
  Process::State &state = process_.state();
  {
    std::lock_guard guard(state.connectionsMutex);
    for (const Connection *other : state.connections) {
      if (other->file_ != file)
        continue;
      struct stat now {};
      if (::stat(file.c_str(), &now) != 0 || !SameFile(now, other->device_, other->inode_))
        throw Error(GoneMessage(file));
    }
  }
  prepareLibrary();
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
  checkpoints::Watch(process_, db->getHandle());
  db->exec("PRAGMA cache_size=10000");
  db->exec("PRAGMA foreign_keys=ON");
  schema::ensure(*db);
  history::Ensure(*db);
  struct stat opened {};
  if (::stat(file.c_str(), &opened) != 0)
    throw Error(GoneMessage(file));
  std::lock_guard guard(state.connectionsMutex);
  db_ = std::move(db);
  file_ = file;
  device_ = opened.st_dev;
  inode_ = opened.st_ino;
  state.connections.insert(this);
}

void Connection::close() {
  bool last = false;
  Process::State &state = process_.state();
  {
    std::lock_guard guard(state.connectionsMutex);
    if (!state.connections.erase(this)) {
      db_.reset();
      return;
    }
    db_.reset();
    last =
        std::none_of(state.connections.begin(), state.connections.end(), [&](const Connection *c) {
          return c->device_ == device_ && c->inode_ == inode_;
        });
  }
  // What was kept for the file goes with its last connection (the last session's end).
  if (last) {
    shared_reads::Forget(process_, device_, inode_);
    state.readPool.forget(device_, inode_);
  }
}

void Connection::checkFile() const {
  if (!db_)
    throw Error("connection is not open");
  struct stat now {};
  if (::stat(file_.c_str(), &now) != 0 || !SameFile(now, device_, inode_))
    throw Error(GoneMessage(file_));
}

// SQLite's page cache in one pool for the process, allocated once. Every open of a query reads the
// register's pages and hands them back when done (Query::open releases the connection's memory, or
// thirty caches would hold the register thirty times). Taken from the heap, each reading got
// fresh pages that the system had to find and clear first, a fifth of the server's time with
// thirty sessions at work; the pool's pages are cleared once, when the library starts (it links
// every slot). Past the pool, pages come from the heap as before, and so they do if the library
// was started before this could run.
void Connection::prepareLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    // No memory statistics: nothing reads them, and keeping them takes a process-wide lock on
    // every allocation of every connection.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    int header = 0;
    if (sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header) == SQLITE_OK) {
      constexpr int kPages = 4096; // 4 KB pages: one reading of the register of 100,000 records
      const int slot = (4096 + header + 7) / 8 * 8;
      static char *const pool = new char[static_cast<std::size_t>(slot) * kPages];
      sqlite3_config(SQLITE_CONFIG_PAGECACHE, pool, slot, kPages);
    }
    sqlite3_initialize();
  });
}

SQLite::Database &Connection::db() {
  if (!db_)
    throw Error("connection is not open");
  return *db_;
}

} // namespace data
