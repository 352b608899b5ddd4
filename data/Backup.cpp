#include "data/Backup.h"

#include "data/History.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <mutex>
#include <vector>

namespace data::backup {

namespace {

namespace fs = std::filesystem;

struct State {
  std::mutex mutex;
  std::function<void(const std::string &)> log;
  std::string lastDay; // the day whose daily backup exists
};

State &state() {
  static State instance;
  return instance;
}

void Log(const std::string &text) {
  std::function<void(const std::string &)> log;
  {
    std::lock_guard guard(state().mutex);
    log = state().log;
  }
  if (log)
    log(text);
}

std::string LocalStamp(std::chrono::system_clock::time_point when, const char *format) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

std::string Prefix(const Connection &connection, const std::string &kind) {
  return fs::path(connection.file()).stem().string() + "-" + kind + "-";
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

// The copy itself: the whole database, pages as they are in one consistent reading.
void Copy(sqlite3 *source, const fs::path &target) {
  sqlite3 *copy = nullptr;
  int rc =
      sqlite3_open_v2(target.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::string error;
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
  } else {
    error = copy ? sqlite3_errmsg(copy) : sqlite3_errstr(rc);
  }
  sqlite3_close(copy);
  if (rc != SQLITE_OK)
    throw std::runtime_error(error);
}

} // namespace

void SetLog(std::function<void(const std::string &)> log) {
  std::lock_guard guard(state().mutex);
  state().log = std::move(log);
}

fs::path Folder(const Connection &connection) {
  return fs::absolute(fs::path(connection.file())).parent_path() / "backup";
}

fs::path Take(Connection &connection, const std::string &kind, int keep,
              std::chrono::system_clock::time_point when) {
  const auto started = std::chrono::steady_clock::now();
  fs::path target;
  try {
    const fs::path folder = Folder(connection);
    fs::create_directories(folder);
    const std::string prefix = Prefix(connection, kind);
    const std::string stamp = LocalStamp(when, "%Y%m%d-%H%M%S");
    // Two imports within a second keep both copies.
    target = folder / (prefix + stamp + ".Sqlite3");
    for (int n = 2; fs::exists(target); ++n)
      target = folder / (prefix + stamp + "-" + std::to_string(n) + ".Sqlite3");
    // Written under a name no listing counts, then renamed: a copy cut off by a full disk or a
    // stop never looks like a backup.
    const fs::path partial = fs::path(target.string() + ".partial");
    fs::remove(partial);
    try {
      Copy(connection.db().getHandle(), partial);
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
    Log("backup (" + kind + ") failed: " + std::string(e.what()));
    return {};
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
  Log("backup (" + kind + ") written: " + target.filename().string() + ", " + std::to_string(ms) +
      " ms");
  return target;
}

void BeforeImport(Connection &connection) {
  Take(connection, "import", history::CurrentSettings().importBackups);
}

void DailyIfDue(Connection &connection, std::chrono::system_clock::time_point now) {
  const std::string day = LocalStamp(now, "%Y%m%d");
  {
    std::lock_guard guard(state().mutex);
    if (state().lastDay == day)
      return;
  }
  const std::string prefix = Prefix(connection, "daily") + day;
  if (Existing(Folder(connection), prefix).empty())
    Take(connection, "daily", history::CurrentSettings().dailyBackups, now);
  // A failed daily backup is logged once and tried again the next day, not at every write.
  std::lock_guard guard(state().mutex);
  state().lastDay = day;
}

void ForgetDay() {
  std::lock_guard guard(state().mutex);
  state().lastDay.clear();
}

} // namespace data::backup
