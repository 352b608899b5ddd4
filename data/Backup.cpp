#include "data/Backup.h"

#include "data/History.h"
#include "data/ProcessState.h"
#include "data/ReadAside.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace data::backup {

namespace {

namespace fs = std::filesystem;

struct State {
  std::mutex mutex;
  Logger log;
  std::string lastDay; // the day whose daily backup exists
};

State &state() {
  static State instance;
  return instance;
}

void Log(const std::string &tag, const std::string &text) {
  Logger log;
  {
    std::lock_guard guard(state().mutex);
    log = state().log;
  }
  if (log)
    log(tag, text);
}

std::string LocalStamp(std::chrono::system_clock::time_point when, const char *format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

std::string Prefix(const std::string &file, const std::string &kind) {
  return fs::path(file).stem().string() + "-" + kind + "-";
}

std::vector<fs::path> Existing(const fs::path &folder, const std::string &prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".Sqlite3")
      found.push_back(it->path());
  }
  std::sort(found.begin(), found.end()); // the names hold the time: oldest first
  return found;
}

void Sync(const fs::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0)
    throw std::runtime_error("cannot sync " + file.string() + ": " + std::strerror(error));
}

// The copy itself: the whole database, pages as they are in one consistent reading. Written
// without a journal and without a sync per page (a copy cut off is removed, never used), then
// synced once whole before it is given its name.
void Copy(sqlite3 *source, const fs::path &target) {
  sqlite3 *copy = nullptr;
  int rc =
      sqlite3_open_v2(target.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(copy, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr,
                      nullptr);
  std::string error = rc == SQLITE_OK ? "" : copy ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
  if (rc == SQLITE_OK) {
    sqlite3_backup *backup = sqlite3_backup_init(copy, "main", source, "main");
    if (backup == nullptr) {
      rc = sqlite3_errcode(copy);
      error = sqlite3_errmsg(copy);
    } else {
      rc = sqlite3_backup_step(backup, -1);
      const int finished = sqlite3_backup_finish(backup);
      if (rc == SQLITE_DONE)
        rc = finished;
      if (rc != SQLITE_OK)
        error = sqlite3_errstr(rc);
    }
  }
  sqlite3_close(copy);
  if (rc != SQLITE_OK)
    throw std::runtime_error(error);
  Sync(target);
}

} // namespace

void SetLog(Logger log) {
  std::lock_guard guard(state().mutex);
  state().log = std::move(log);
}

namespace {

fs::path FolderOf(const std::string &file) {
  return fs::absolute(fs::path(file)).parent_path() / "backup";
}

// tag: the session the copy is for, when it is taken on a thread of its own ("" on the caller's).
fs::path TakeFrom(Process::State &process, sqlite3 *source, const std::string &file,
                  const std::string &tag, const std::string &kind, int keep,
                  std::chrono::system_clock::time_point when) {
  std::lock_guard one(process.copying);
  const auto started = std::chrono::steady_clock::now();
  fs::path target;
  try {
    const fs::path folder = FolderOf(file);
    fs::create_directories(folder);
    const std::string prefix = Prefix(file, kind);
    const std::string stamp = LocalStamp(when, "%Y%m%d-%H%M%S");
    // Two imports within a second keep both copies.
    target = folder / (prefix + stamp + ".Sqlite3");
    for (int n = 2; fs::exists(target); ++n)
      target = folder / (prefix + stamp + "-" + std::to_string(n) + ".Sqlite3");
    // Written under a name no listing counts, then renamed: a copy cut off by a full disk or a
    // stop never looks like a backup.
    // What a killed server left half written is removed: this process writes one copy at a time.
    const fs::path partial = fs::path(target.string() + ".partial");
    std::error_code listing;
    for (fs::directory_iterator it(folder, listing), end; !listing && it != end;
         it.increment(listing)) {
      const std::string name = it->path().filename().string();
      std::error_code ignored;
      if (name.rfind(prefix, 0) == 0 && it->path().extension() == ".partial")
        fs::remove(it->path(), ignored);
    }
    fs::remove(partial);
    try {
      Copy(source, partial);
    } catch (...) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      throw;
    }
    fs::rename(partial, target);
    std::vector<fs::path> all = Existing(folder, prefix);
    for (std::size_t i = 0; i + static_cast<std::size_t>(std::max(keep, 1)) < all.size(); ++i)
      fs::remove(all[i]);
  } catch (const std::exception &e) {
    Log(tag, "backup (" + kind + ") failed: " + std::string(e.what()));
    return {};
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  Log(tag, "backup (" + kind + ") written: " + target.filename().string() + ", " + std::to_string(ms) +
      " ms");
  return target;
}

// Takes the copy on a thread of its own from a reading of what is committed now, so the write it
// precedes goes on meanwhile; here and now where the database allows no such reading.
void Start(Connection &connection, const std::string &kind, int keep,
           std::chrono::system_clock::time_point when) {
  // The process waits for the copy before it ends (Process::waitForBackups). One copy waits
  // beside the one being written at most: writes quicker than their copies (imports one after
  // another) then wait for theirs here instead of piling up threads and readings that keep the
  // write-ahead log from being emptied.
  Process::State &process = connection.process().state();
  bool aside = false;
  {
    std::lock_guard guard(process.backupsMutex);
    if (process.backupsRunning < 2) {
      ++process.backupsRunning;
      aside = true;
    }
  }
  auto done = [&process] {
    std::lock_guard guard(process.backupsMutex);
    if (--process.backupsRunning == 0)
      process.backupsDone.notify_all();
  };
  std::shared_ptr<ReadAside> reading;
  if (aside)
    reading = ReadAside::Open(connection.db().getHandle());
  if (!reading) {
    if (aside)
      done();
    Take(connection, kind, keep, when);
    return;
  }
  try {
    std::thread([&process, reading, file = connection.file(), tag = connection.actor().tag, kind,
                 keep, when, done, writer = std::this_thread::get_id()]() mutable {
      // The copy starts once the write it precedes is over (its reading still holds the register
      // as it was before): on two cores, a copy beside an import's inserts slowed the import.
      for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
           std::chrono::steady_clock::now() < end;
           std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        std::lock_guard lock(process.turnMutex);
        if (process.turnDepth == 0 || process.turnHolder != writer || process.stopping)
          break;
      }
      TakeFrom(process, reading->get(), file, tag, kind, keep, when);
      reading.reset(); // the reading ends before the process hears of the copy
      done();
    }).detach();
  } catch (const std::system_error &) {
    // No thread to be had: the copy is taken here, from the same reading.
    TakeFrom(process, reading->get(), connection.file(), "", kind, keep, when);
    done();
  }
}

} // namespace

fs::path Folder(const Connection &connection) {
  return FolderOf(connection.file());
}

fs::path Take(Connection &connection, const std::string &kind, int keep,
              std::chrono::system_clock::time_point when) {
  return TakeFrom(connection.process().state(), connection.db().getHandle(), connection.file(), "",
                  kind, keep, when);
}

void BeforeImport(Connection &connection) {
  Start(connection, "import", history::CurrentSettings().importBackups,
        std::chrono::system_clock::now());
}



void DailyIfDue(Connection &connection, std::chrono::system_clock::time_point now) {
  const std::string day = LocalStamp(now, "%Y%m%d");
  {
    std::lock_guard guard(state().mutex);
    if (state().lastDay == day)
      return;
  }
  const std::string prefix = Prefix(connection.file(), "daily") + day;
  if (Existing(Folder(connection), prefix).empty())
    Start(connection, "daily", history::CurrentSettings().dailyBackups, now);
  // A failed daily backup is logged once and tried again the next day, not at every write.
  std::lock_guard guard(state().mutex);
  state().lastDay = day;
}

void ForgetDay() {
  std::lock_guard guard(state().mutex);
  state().lastDay.clear();
}

} // namespace data::backup
