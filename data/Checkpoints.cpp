#include "data/Checkpoints.h"

#include "data/ProcessState.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace data::checkpoints {

namespace {

// A checkpoint that a reader kept from copying the whole log is tried again this much later, for
// as long as the log is not copied back (the next commit past the line asks again anyway).
constexpr std::chrono::milliseconds kRetry{200};

// A passive checkpoint of file on a connection opened for it alone: never creates the file. Whether
// the whole log was copied back; a file that is gone counts as done.
bool Checkpoint(const std::string &file) {
  sqlite3 *db = nullptr;
  bool done = true;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) ==
      SQLITE_OK) {
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    int frames = 0, copied = 0;
    const int rc =
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
    // A reading that began before the last commits holds the frames it may still need; busy is
    // another checkpoint under way. Any other failure is not tried again.
    if (rc == SQLITE_BUSY)
      done = false;
    else
      done = rc != SQLITE_OK || copied >= frames;
  }
  sqlite3_close(db);
  return done;
}

void Run(Process::State &state) {
  std::unique_lock lock(state.checkpointMutex);
  for (;;) {
    if (state.checkpointStopping)
      return;
    const auto now = std::chrono::steady_clock::now();
    auto due = state.checkpointFiles.end();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = state.checkpointFiles.begin(); it != state.checkpointFiles.end(); ++it) {
      if (it->second <= now) {
        due = it;
        break;
      }
      next = std::min(next, it->second);
    }
    if (due == state.checkpointFiles.end()) {
      state.checkpointWanted.wait_until(lock, next);
      continue;
    }
    const std::string file = due->first;
    state.checkpointFiles.erase(due);
    lock.unlock();
    const bool whole = Checkpoint(file);
    lock.lock();
    if (!whole)
      state.checkpointFiles.try_emplace(file, std::chrono::steady_clock::now() + kRetry);
  }
}

int OnCommit(void *process, sqlite3 *db, const char *name, int pages) {
  if (pages < kPages)
    return SQLITE_OK;
  Process::State &state = static_cast<Process *>(process)->state();
  std::lock_guard lock(state.checkpointMutex);
  if (!state.checkpointStopping) {
    try {
      if (!state.checkpointThread.joinable())
        state.checkpointThread = std::thread(Run, std::ref(state));
      state.checkpointFiles[sqlite3_db_filename(db, name)] = std::chrono::steady_clock::now();
      state.checkpointWanted.notify_one();
      return SQLITE_OK;
    } catch (...) {
      // No thread to hand it to (or no memory for the name): checkpointed here, as SQLite would.
    }
  }
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

} // namespace

void Watch(Process &process, sqlite3 *db) {
  sqlite3_wal_hook(db, &OnCommit, &process);
}

void Stop(Process &process) {
  Process::State &state = process.state();
  {
    std::lock_guard lock(state.checkpointMutex);
    state.checkpointStopping = true;
  }
  state.checkpointWanted.notify_all();
  if (state.checkpointThread.joinable())
    state.checkpointThread.join();
}

} // namespace data::checkpoints
