#include "data/ReadPool.h"

#include "data/Connection.h"

#include <sqlite3.h>

#include <sys/stat.h>

namespace data {

namespace {

bool IsFile(const std::string &path, dev_t device, ino_t inode) {
  struct stat now {};
  return ::stat(path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode;
}

// A connection for reading only, set up as a session's is for reading (data/Connection.cpp): no
// library mutex (one thread uses it at a time), the same busy time-out and cache size. The file is
// in WAL mode already (a session's connection made it so), which a reader cannot change anyway.
sqlite3 *OpenReader(const std::string &path, dev_t device, ino_t inode) {
  // The path is checked on both sides of the open: a file put in its place meanwhile would be
  // read as if it were the one the sessions have open.
  if (!IsFile(path, device, inode))
    return nullptr;
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      !IsFile(path, device, inode)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, Connection::kBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA cache_size=10000", nullptr, nullptr, nullptr);
  return db;
}

} // namespace

ReadPool::Lease::Lease(Lease &&other) noexcept
    : pool_(other.pool_), file_(other.file_), generation_(other.generation_), db_(other.db_),
      keep_(other.keep_) {
  other.db_ = nullptr;
}

ReadPool::Lease::~Lease() {
  if (db_)
    pool_->giveBack(file_, generation_, db_, keep_);
}

ReadPool::~ReadPool() {
  // Every lease has gone by now: the readings that took them ended with their sessions.
  for (auto &[key, file] : files_)
    for (sqlite3 *db : file.idle)
      sqlite3_close_v2(db);
}

std::vector<ReadPool::Lease> ReadPool::take(const std::string &path, dev_t device, ino_t inode,
                                            std::size_t wanted, std::size_t most) {
  std::vector<Lease> leases;
  const std::pair key{device, inode};
  std::size_t opening = 0;
  std::size_t generation = 0;
  try {
    std::lock_guard lock(mutex_);
    const std::size_t busy = lent_.size() + opening_;
    wanted = std::min(wanted, busy < most ? most - busy : 0);
    leases.reserve(wanted);
    File &file = files_[key];
    if (file.generation == 0)
      file.generation = ++generations_;
    generation = file.generation;
    while (leases.size() < wanted && !file.idle.empty()) {
      sqlite3 *db = file.idle.back();
      lent_.insert(db);
      file.idle.pop_back();
      leases.emplace_back(this, key, generation, db);
    }
    // The ones still missing are opened outside the lock, and count as lent meanwhile.
    opening = wanted - leases.size();
    opening_ += opening;
  } catch (...) {
    // Out of memory: the reading goes with the connections it has (none at worst).
    return leases;
  }
  for (std::size_t i = 0; i < opening; ++i) {
    sqlite3 *db = OpenReader(path, device, inode);
    std::lock_guard lock(mutex_);
    --opening_;
    if (!db)
      continue;
    try {
      lent_.insert(db);
      leases.emplace_back(this, key, generation, db);
    } catch (...) {
      lent_.erase(db);
      sqlite3_close_v2(db);
    }
  }
  return leases;
}

void ReadPool::giveBack(std::pair<dev_t, ino_t> key, std::size_t generation, sqlite3 *db,
                        bool keep) {
  if (!sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  // The pages read stay in the connection's cache for nothing (see Query::readSelect).
  sqlite3_db_release_memory(db);
  {
    std::lock_guard lock(mutex_);
    lent_.erase(db);
    auto it = files_.find(key);
    if (keep && sqlite3_get_autocommit(db) && it != files_.end() &&
        it->second.generation == generation) {
      try {
        it->second.idle.push_back(db);
        return;
      } catch (...) {
        // Closed below.
      }
    }
  }
  sqlite3_close_v2(db);
}

void ReadPool::interruptAll() {
  std::lock_guard lock(mutex_);
  for (sqlite3 *db : lent_)
    sqlite3_interrupt(db);
}

void ReadPool::forget(dev_t device, ino_t inode) {
  std::vector<sqlite3 *> idle;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find({device, inode});
    if (it == files_.end())
      return;
    idle = std::move(it->second.idle);
    files_.erase(it);
  }
  for (sqlite3 *db : idle)
    sqlite3_close_v2(db);
}

std::size_t ReadPool::lent() const {
  std::lock_guard lock(mutex_);
  return lent_.size() + opening_;
}

} // namespace data
