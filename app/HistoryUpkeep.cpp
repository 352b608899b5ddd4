/*
 * A background thread waits, prunes and waits again until the destructor sets stopping_ under
 * mutex_ and wakes it. When the database file exists, a round opens its own connection in PruneNow
 * and removes batches until one comes back empty. A std::exception ends just that round: run()
 * logs it and goes back to waiting.
 */
#include "app/HistoryUpkeep.h"

#include "data/Connection.h"
#include "data/History.h"
#include "data/WriteTurn.h"
#include "web/Log.h"

#include <filesystem>

namespace app {

// thread_ is declared last, so the mutex, the flag and the delays exist before run() starts using
// them.
HistoryUpkeep::HistoryUpkeep(data::Process &process, std::string definition,
                             std::chrono::milliseconds firstDelay,
                             std::chrono::milliseconds interval)
    : process_(process), definition_(std::move(definition)), firstDelay_(firstDelay), interval_(interval),
      thread_([this] { run(); }) {}

HistoryUpkeep::~HistoryUpkeep() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// The predicate is checked before waiting, so a stop signalled earlier gives false at once.
bool HistoryUpkeep::sleepFor(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, wait, [this] { return stopping_; });
}

long HistoryUpkeep::PruneNow(data::Process &process, const std::string &definition) {
  // Everything after "Database=" counts as the path, so that entry has to come last:
  // "DriverID=SQLite;Database=a.db" gives "a.db".
  const std::string file = definition.substr(definition.find("Database=") + 9);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec))
    return 0; // the first session creates the register, not the upkeep
  data::Connection connection(process);
  connection.open(definition);
  long removed = 0;
  for (;;) {
    process.throwIfStopping();
    int batch = 0;
    {
      data::WriteTurn turn(connection);
      batch = data::history::PruneBatch(connection.db(), std::chrono::system_clock::now());
    }
    removed += batch;
    if (batch == 0)
      return removed;
  }
}

void HistoryUpkeep::run() {
  if (!sleepFor(firstDelay_))
    return;
  do {
    try {
      const long removed = PruneNow(process_, definition_);
      if (removed > 0)
        web::log::Info("history pruned: " + std::to_string(removed) +
                       " operations and rows older than " +
                       std::to_string(data::history::CurrentSettings().keepDays) + " days");
    } catch (const std::exception &e) {
      // Busy for long (a large import) or stopping: the next round tries again.
      web::log::Info("history pruning put off: " + web::log::Shorten(e.what(), 200));
    }
  } while (sleepFor(interval_));
}

} // namespace app
