#pragma once

#include "data/Connection.h"
#include "data/ResultSet.h"
#include "data/Values.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace data {

// A select's result as read, with what a query object learns from it.
struct SharedResult {
  std::vector<Field> fields;
  int keyField = -1;
  std::string keyTable;
  std::string keyColumn;
  std::shared_ptr<const ResultSet::Stored> rows;
  // Whether others may be given it: only what a statement that writes nothing read.
  bool shareable = false;
};

// Results shared by every session of the process while the database stays as it was: thirty
// sessions opening the register read it once, not thirty times, and hold it once.
//
// Whether the database changed is asked of one connection per file kept for that alone: SQLite's
// data version of a connection moves whenever any other connection commits, in this process or in
// another. The version is taken before a result is read, so a commit during the reading makes the
// result count as old, never the other way round.
//
// A shared result must follow from the database alone: the application's selects read only the
// file's own tables (no temporary or attached ones) and ask for neither the time nor random
// numbers. A statement that writes is never shared.
namespace shared_reads {

// The result of sql with params on the connection's file: the kept one when the database has not
// changed since it was read, else what read() returns, kept for the next caller. Callers of the
// same select wait for one reading instead of each doing it. A connection inside a transaction
// may see its own changes that are not committed; it always reads for itself.
std::shared_ptr<const SharedResult>
Get(Connection &connection, const std::string &sql, const std::vector<Param> &params,
    const std::function<std::shared_ptr<const SharedResult>()> &read);

// Drops what is kept for a file of the process (its last connection closed).
void Forget(Process &process, dev_t device, ino_t inode);

} // namespace shared_reads

} // namespace data
