#include "data/SharedReads.h"

#include "data/ProcessState.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <optional>

namespace data::shared_reads {

namespace {

// The selects kept per file; the least recently used goes first.
constexpr std::size_t kKeptSelects = 8;

struct Slot {
  std::mutex reading; // one reading at a time; the others wait for it
  std::shared_ptr<const SharedResult> result;
  std::int64_t version = 0;
  std::uint64_t used = 0;
  bool evicted = false; // no longer in its file's list: what is read there is not kept
};

void Withdraw(const std::shared_ptr<const SharedResult> &result) {
  if (result && result->rows)
    ResultSet::keepMade(*result->rows, false);
}

} // namespace

// What is kept for one database file, and the connection that tells its version.
class File {
public:
  // A file that cannot be opened here leaves version_ null: nothing is shared then.
  explicit File(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK)
      sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr);
  }
  ~File() {
    sqlite3_finalize(version_);
    sqlite3_close_v2(db_);
    std::lock_guard lock(mutex_);
    for (auto &[key, slot] : slots_)
      Withdraw(slot->result);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // The file's data version; nullopt when it cannot be told (then nothing is shared).
  std::optional<std::int64_t> version() {
    std::lock_guard lock(mutex_);
    if (!version_)
      return std::nullopt;
    std::optional<std::int64_t> value;
    if (sqlite3_step(version_) == SQLITE_ROW)
      value = sqlite3_column_int64(version_, 0);
    sqlite3_reset(version_);
    return value;
  }

  std::shared_ptr<Slot> slot(const std::string &key) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) {
      if (slots_.size() >= kKeptSelects)
        evictOne();
      it = slots_.emplace(key, std::make_shared<Slot>()).first;
    }
    it->second->used = ++clock_;
    return it->second;
  }

private:
  // Drops the least recently used select, unless someone is reading it right now (then it goes
  // another time; the list is one longer meanwhile).
  void evictOne() {
    auto oldest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (oldest == slots_.end() || it->second->used < oldest->second->used)
        oldest = it;
    if (oldest == slots_.end())
      return;
    std::unique_lock idle(oldest->second->reading, std::try_to_lock);
    if (!idle.owns_lock())
      return;
    Slot &slot = *oldest->second;
    Withdraw(slot.result);
    slot.result.reset();
    slot.evicted = true;
    idle.unlock();
    slots_.erase(oldest);
  }

  std::mutex mutex_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *version_ = nullptr;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  std::uint64_t clock_ = 0;
};

namespace {

std::shared_ptr<File> FileOf(const Connection &connection) {
  Process::State &state = connection.process().state();
  std::lock_guard lock(state.filesMutex);
  auto &file = state.files[{connection.device(), connection.inode()}];
  if (!file)
    file = std::make_shared<File>(connection.file());
  return file;
}

// The select and its values as one key; each value carries its kind and length, so no two
// different lists of values give the same key.
std::string KeyOf(const std::string &sql, const std::vector<Param> &params) {
  std::string key = sql;
  for (const Param &param : params) {
    key.push_back('\0');
    key.push_back(static_cast<char>('0' + param.index()));
    if (const auto *i = std::get_if<std::int64_t>(&param)) {
      key += std::to_string(*i);
    } else if (const auto *d = std::get_if<double>(&param)) {
      char bytes[sizeof(double)];
      std::memcpy(bytes, d, sizeof bytes);
      key.append(bytes, sizeof bytes);
    } else if (const auto *s = std::get_if<std::string>(&param)) {
      key += std::to_string(s->size());
      key.push_back(':');
      key += *s;
    }
  }
  return key;
}

} // namespace

std::shared_ptr<const SharedResult>
Get(Connection &connection, const std::string &sql, const std::vector<Param> &params,
    const std::function<std::shared_ptr<const SharedResult>()> &read) {
  if (!sqlite3_get_autocommit(connection.db().getHandle()))
    return read();
  const std::shared_ptr<File> file = FileOf(connection);
  const std::shared_ptr<Slot> slot = file->slot(KeyOf(sql, params));
  std::lock_guard reading(slot->reading);
  const std::optional<std::int64_t> version = file->version();
  if (!version || slot->evicted)
    return read();
  if (slot->result && slot->version == *version)
    return slot->result;
  std::shared_ptr<const SharedResult> result = read();
  if (!result->shareable)
    return result;
  Withdraw(slot->result);
  slot->result = result;
  slot->version = *version;
  if (result && result->rows)
    ResultSet::keepMade(*result->rows, true);
  return result;
}

void Forget(Process &process, dev_t device, ino_t inode) {
  std::shared_ptr<File> gone;
  Process::State &state = process.state();
  std::lock_guard lock(state.filesMutex);
  auto it = state.files.find({device, inode});
  if (it == state.files.end())
    return;
  gone = std::move(it->second);
  state.files.erase(it);
}

} // namespace data::shared_reads
