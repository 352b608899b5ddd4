#pragma once

#include "data/Connection.h"

namespace data {

// The process's turn to write (see WriteScope, which is how writes take it). Every session has its
// own connection, and SQLite lets one of them write at a time; left to the busy time-out, a long
// import makes the other sessions' writes fail with "database is locked". Instead the writes of
// this process wait here for their turn, and the busy time-out only has other processes to wait
// for.
//
// Taking the turn also checks that the server is not stopping and that the file at the
// connection's path is still the one it opened. The turn may be taken again on a thread that
// holds it.
class WriteTurn {
public:
  // Throws data::Error with a message for the user when the turn does not come within the
  // process's wait limit, when the server is stopping, or when the database file was removed or
  // replaced.
  explicit WriteTurn(Connection &connection);
  ~WriteTurn();
  WriteTurn(const WriteTurn &) = delete;
  WriteTurn &operator=(const WriteTurn &) = delete;

private:
  Process &process_;
};

} // namespace data
