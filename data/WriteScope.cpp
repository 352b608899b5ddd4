#include "data/WriteScope.h"

#include "data/Backup.h"
#include "data/Schema.h"
#include "data/SharedReads.h"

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
  // The copies are taken in the write's turn, so they hold the register just before it; a copy
  // that cannot be written is logged and the write goes on.
  backup::DailyIfDue(connection);
  if (operation_.kind == OperationKind::Import)
    backup::BeforeImport(connection);
  connection.db().exec("BEGIN IMMEDIATE");
  open_ = true;
  connection.writeScope_ = this;
  try {
    recorder_.emplace(connection.db());
    // An import empties its table first: its old content is kept whole, not row by row.
    if (operation_.kind == OperationKind::Import)
      if (const schema::Table *table = schema::find(operation_.table))
        recorder_->replacing(*table);
    watch_ = std::make_unique<shared_reads::Watch>(connection);
  } catch (...) {
    watch_.reset();
    recorder_.reset();
    connection.db().exec("ROLLBACK");
    open_ = false;
    connection.writeScope_ = nullptr;
    throw;
  }
}

WriteScope::~WriteScope() {
  if (outer_)
    return;
  watch_.reset();
  recorder_.reset(); // stops noting before the rollback takes the rows back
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

history::Recorder &WriteScope::recorder() {
  return outer_ ? outer_->recorder() : *recorder_;
}

Operation &WriteScope::operation() {
  return outer_ ? outer_->operation() : operation_;
}

void WriteScope::throwIfStopping() const {
  connection_.process().throwIfStopping();
}

void WriteScope::commit() {
  if (outer_)
    return; // the outer scope commits the whole write
  if (committed_)
    throw Error("the write is already committed");
  const shared_reads::Changes changes{recorder_->touched(), recorder_->replacedWhole()};
  // The history of the change is written in its own transaction: kept or lost together.
  recorded_ = recorder_->write(connection_.actor());
  connection_.db().exec("COMMIT");
  open_ = false;
  committed_ = true;
  watch_->finish(changes);
}

} // namespace data
