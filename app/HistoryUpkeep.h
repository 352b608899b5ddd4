#pragma once

#include "data/Process.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace app {

// Prunes the history of changes past the days the office keeps it, on a thread of its own: soon
// after start and then every hour, a small batch at a time, each batch its own short write, so no
// user's write waits behind more than one batch.
class HistoryUpkeep {
public:
  // definition: the connection definition of the database (pruned only once the file exists);
  // the pruning takes the write turn of process, which must outlive the upkeep.
  HistoryUpkeep(data::Process &process, std::string definition,
                         std::chrono::milliseconds firstDelay = std::chrono::seconds(10),
                         std::chrono::milliseconds interval = std::chrono::hours(1));
  ~HistoryUpkeep(); // stops and joins the thread
  HistoryUpkeep(const HistoryUpkeep &) = delete;
  HistoryUpkeep &operator=(const HistoryUpkeep &) = delete;

  // Prunes everything expired now, batch by batch; returns the operations and rows removed.
  static long PruneNow(data::Process &process, const std::string &definition);

private:
  void run();
  bool sleepFor(std::chrono::milliseconds wait); // false once stopping

  data::Process &process_;
  std::string definition_;
  std::chrono::milliseconds firstDelay_, interval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace app
