#include "data/WriteScope.h"

#include <SQLiteCpp/Database.h>

namespace data {

WriteScope::WriteScope(Connection &connection, Operation operation)
    : connection_(connection), operation_(std::move(operation)) {
  if (WriteScope *open = connection.writeScope_) {
    // The turn is this thread's already and the transaction is running: the outer scope's checks
    // hold for everything inside it.
    outer_ = open;
    return;
  }
  turn_.emplace(connection); // checks the stop flag and the watched file, then waits its turn
  connection.db().exec("BEGIN IMMEDIATE");
  open_ = true;
  connection.writeScope_ = this;
}

WriteScope::~WriteScope() {
  if (outer_)
    return;
  if (open_) {
    try {
      connection_.db().exec("ROLLBACK");
    } catch (...) {
      // A failed statement may have ended the transaction already; nothing is left to undo.
    }
  }
  connection_.writeScope_ = nullptr;
}

SQLite::Database &WriteScope::db() {
  return connection_.db();
}

Operation &WriteScope::operation() {
  return outer_ ? outer_->operation() : operation_;
}

void WriteScope::throwIfStopping() const {
  ThrowIfStopping();
}

void WriteScope::commit() {
  if (outer_)
    return; // the outer scope commits the whole write
  if (committed_)
    throw Error("the write is already committed");
  // The history of the change belongs here, written on db() from operation() before the commit,
  // so that the change and its record are one transaction.
  connection_.db().exec("COMMIT");
  open_ = false;
  committed_ = true;
}

} // namespace data
