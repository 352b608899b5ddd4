#pragma once

#include "data/Connection.h"

#include <chrono>

namespace data {

// The process's turn to write. Every session has its own connection, and SQLite lets one of them
// write at a time; left to the busy time-out, a long import makes the other sessions' writes fail
// with "database is locked". Instead the writes of this process wait here for their turn, and the
// busy time-out only has other processes to wait for.
//
// Taking the turn also checks that the server is not stopping and that the file at the
// connection's path is still the one it opened. The turn may be taken again on a thread that
// holds it (an import runs its statements inside its own turn).
class WriteTurn {
public:
  // Throws data::Error with a message for the user when the turn does not come within the wait
  // limit, when the server is stopping, or when the database file was removed or replaced.
  explicit WriteTurn(Connection &connection);
  ~WriteTurn();
  WriteTurn(const WriteTurn &) = delete;
  WriteTurn &operator=(const WriteTurn &) = delete;

  // How long a write waits for the others; past it the user is told, nothing is written. The same
  // as the page's request time-out, so the answer still reaches the page.
  static std::chrono::milliseconds waitLimit();
  static void setWaitLimit(std::chrono::milliseconds limit); // for tests
};

// Stopping the server: running statements of every open connection are interrupted, waiting and
// later writes are refused, so every request ends within moments.
void StopAllWork();
bool StopRequested();
// Throws data::Error when the server is stopping; for loops that run many statements.
void ThrowIfStopping();
// Undoes StopAllWork; for tests that stop and start servers within one process.
void ResetStop();

} // namespace data
