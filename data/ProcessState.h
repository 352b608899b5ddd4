#pragma once

// The inside of data::Process, for the data layer's own source files.

#include "data/Process.h"
#include "data/ReadPool.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace data {

class Connection;
namespace shared_reads {
class File;
}

// As many parts as the machine has cores, up to eight: beyond that the parts' threads mostly wait
// for memory, and thirty sessions' other work needs cores too.
inline std::size_t DefaultSplitParts() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : std::min<std::size_t>(cores, 8);
}

struct Process::State {
  // The open connections.
  std::mutex connectionsMutex;
  std::set<Connection *> connections;

  // The write turn: held by one thread at a time, which may take it again.
  std::mutex turnMutex;
  std::condition_variable turnReleased;
  std::thread::id turnHolder;
  int turnDepth = 0;
  std::chrono::milliseconds turnLimit{30000};
  std::atomic<bool> stopping{false};

  // Backups written on threads of their own (data/Backup.h): how many are under way, and one copy
  // at a time, so each finds the names the one before took.
  std::mutex backupsMutex;
  std::condition_variable backupsDone;
  int backupsRunning = 0;
  std::mutex copying;

  // Checkpoints handed over by commits (data/Checkpoints.h): the files waiting for one with when it
  // is due, and the thread that takes them, started by the first.
  std::mutex checkpointMutex;
  std::condition_variable checkpointWanted;
  std::map<std::string, std::chrono::steady_clock::time_point> checkpointFiles;
  bool checkpointStopping = false;
  std::thread checkpointThread;

  // Splitting large readings (Process::setReadSplitting) and the connections their parts read on.
  std::atomic<std::size_t> splitLeastKeys{32 * 1024};
  std::atomic<std::size_t> splitParts{DefaultSplitParts()};
  ReadPool readPool;

  // What is kept of selects, per database file.
  std::mutex filesMutex;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<shared_reads::File>> files;
};

} // namespace data
