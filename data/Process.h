#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

namespace data {

// What the data layer of one server process shares between its sessions: the open connections (so
// that stopping can interrupt what they run, and a new session cannot start a fresh file where the
// open one was removed), the write turn and the stop flag (see WriteScope), and the readings of
// selects that sessions share (see shared_reads). main() makes one and hands it to every
// connection; it outlives them all.
class Process {
public:
  Process();
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  // Stopping the server: running statements of every open connection are interrupted, waiting and
  // later writes are refused, so every request ends within moments.
  void stopAllWork();
  bool stopRequested() const;
  // Throws data::Error when the server is stopping; for loops that run many statements.
  void throwIfStopping() const;

  // How long a write waits for the others; past it the user is told, nothing is written. The same
  // as the page's request time-out, so the answer still reaches the page.
  std::chrono::milliseconds writeWaitLimit() const;
  void setWriteWaitLimit(std::chrono::milliseconds limit); // for tests

  // A large select read in parts on several threads at once (data/SplitRead.h): from how many
  // keys of its table on (by its smallest and largest), and in how many parts at most, of which
  // all but one run on the process's kept read connections, shared by every reading at the time.
  // One part means never split. Tests lower the keys to split small registers.
  void setReadSplitting(std::size_t leastKeys, std::size_t parts);
  std::size_t splitLeastKeys() const;
  std::size_t splitParts() const;

  // Waits until the backups being written on threads of their own are written (the server before
  // it stops, and whoever reads them). The destructor waits too.
  void waitForBackups();

  // The shared state itself, for the data layer's own files (ProcessState.h).
  struct State;
  State &state() { return *state_; }

private:
  std::unique_ptr<State> state_;
};

} // namespace data
