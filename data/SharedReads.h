#pragma once

#include "data/Connection.h"
#include "data/ResultSet.h"
#include "data/Values.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct sqlite3;

namespace data {

// A select's result as read, with what a query object learns from it.
struct SharedResult {
  std::vector<Field> fields;
  int keyField = -1;
  std::string keyTable;
  std::string keyColumn;
  std::shared_ptr<const ResultSet::Rows> rows;
  // Whether others may be given it: only what a statement that writes nothing read.
  bool shareable = false;
  // Whether a write can be applied to it row by row (see shared_reads::FollowsWrites).
  bool followsWrites = false;
};

// Results shared by every session of the process while the database stays as it was: thirty
// sessions opening the register read it once, not thirty times, and hold it once.
//
// Whether the database changed is asked of one connection per file kept for that alone: SQLite's
// data version of a connection moves whenever any other connection commits, in this process or in
// another. The version is taken before a result is read, so a commit during the reading makes the
// result count as old, never the other way round.
//
// The process's own writes do not make a result old: each write tells which rows it changed, and
// a result made of one table's rows in key order gets those rows read again and put in their
// places (an edit rewrites its row, an add inserts it, a delete removes it), chunk by chunk, so the
// next session to open the select reads nothing. That is sound only when the write was the one
// commit since the result's version: a commit by another process (or any commit the write cannot
// rule out) leaves the result old, to be read again whole. A write that commits while its select is
// being read (or cannot be applied yet) waits in the select's slot; the reading takes it before
// anyone gets it, reading only the rows it changed, so a busy office's writes do not make each
// reading old before it is done.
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

// Whether a result read by sql on db can take a write's rows one by one: its rows are those of its
// key's table alone that meet a condition on each row by itself, in ascending key order, every
// field a column of that table. Anything else (other tables, aggregates, subqueries, limits, an
// order of another column) is read again whole after a write. Never throws.
bool FollowsWrites(sqlite3 *db, const std::string &sql, const SharedResult &result);

// The select without the blanks and semicolons that may end it, to be put inside another.
std::string_view Body(std::string_view sql);

// Whether the program of sql reads the table's own b-tree and nothing else, each row on its own in
// key order: one cursor, no sorting, grouping, subquery or limit. With seeks, it must also start
// at a key (a range of keys, not the whole table). Never throws.
bool ReadsTableAlone(sqlite3 *db, std::string_view sql, const std::string &table,
                     bool seeks = false);

// The file's data version as the shared results are told by it: it moves whenever any connection
// commits to the file. nullopt when it cannot be told. Never throws.
std::optional<std::int64_t> FileVersion(const Connection &connection);

// The rows one write changed, by table; whole when a table was replaced or rows went unnoted.
struct Changes {
  std::map<std::string, std::vector<std::int64_t>> keys;
  bool whole = false;
};

// A write's view of the shared results: taken inside its transaction, before anything commits but
// after the write lock is held, and finished right after its commit, still in the process's write
// turn. finish() applies the changes to every result that was current when the write began, if no
// other commit came between, and leaves them with the results being read right now, for their
// reading to take; otherwise those results are read again by the next caller. Never throws: a
// failure leaves the results old.
class Watch {
public:
  explicit Watch(Connection &connection);
  ~Watch();
  Watch(const Watch &) = delete;
  Watch &operator=(const Watch &) = delete;
  void finish(const Changes &changes);

private:
  struct State;
  std::unique_ptr<State> state_;
};

// Drops what is kept for a file of the process (its last connection closed).
void Forget(Process &process, dev_t device, ino_t inode);

} // namespace shared_reads

} // namespace data
