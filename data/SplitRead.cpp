#include "data/SplitRead.h"

#include "data/Prepared.h"
#include "data/ProcessState.h"
#include "data/SharedReads.h"
#include "data/Text.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace data::split_read {

namespace {

// Pieces per part: the parts take them one after another as each is done, so a part whose keys
// are dense (keys spread unevenly, after imports of other registers) does not hold the rest up.
constexpr std::size_t kPiecesPerPart = 4;

// A connection's read transaction, pinned by a first read: everything read through it until it
// ends is the database as the last commit before that read left it. Ended when it goes.
class Pinned {
public:
  explicit Pinned(sqlite3 *db) : db_(db) {
    // BEGIN alone takes no snapshot; the first read does.
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
      return;
    begun_ = true;
    pinned_ = sqlite3_exec(db_, "SELECT 1 FROM main.sqlite_schema LIMIT 1", nullptr, nullptr,
                           nullptr) == SQLITE_OK;
  }
  ~Pinned() {
    if (begun_ && !sqlite3_get_autocommit(db_))
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Pinned(const Pinned &) = delete;
  Pinned &operator=(const Pinned &) = delete;
  bool pinned() const { return pinned_; }

private:
  sqlite3 *db_;
  bool begun_ = false;
  bool pinned_ = false;
};

// The smallest and largest key of the table, as the connection's transaction holds it.
std::optional<std::pair<std::int64_t, std::int64_t>> KeyRange(sqlite3 *db,
                                                              const SharedResult &shape) {
  const std::string column = QuoteIdentifier(shape.keyColumn);
  sqlite3_stmt *statement = nullptr;
  const std::string table = "main." + QuoteIdentifier(shape.keyTable);
  // Each on its own: SQLite finds a lone min() or max() at one end of the b-tree, but both in
  // one select scan the whole table.
  const std::string sql = "SELECT (SELECT min(" + column + ") FROM " + table + "), (SELECT max(" +
                          column + ") FROM " + table + ")";
  std::optional<std::pair<std::int64_t, std::int64_t>> range;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW &&
      sqlite3_column_type(statement, 0) == SQLITE_INTEGER &&
      sqlite3_column_type(statement, 1) == SQLITE_INTEGER)
    range = {sqlite3_column_int64(statement, 0), sqlite3_column_int64(statement, 1)};
  sqlite3_finalize(statement);
  return range;
}

// One piece of the key range, both ends included, and the chunks of its rows once read.
struct Piece {
  std::int64_t low, high;
  std::vector<std::shared_ptr<const ResultSet::Chunk>> chunks;
};

// The key range [low, high] cut into about `count` pieces of equal width, in key order. The width
// is counted without sign, so the widest range of 64-bit keys cuts as well as any.
std::vector<Piece> Cut(std::int64_t low, std::int64_t high, std::size_t count) {
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  const std::uint64_t width = span / count + 1;
  std::vector<Piece> pieces;
  for (std::uint64_t offset = 0;; offset += width) {
    const std::uint64_t last = span - offset < width - 1 ? span : offset + width - 1;
    pieces.push_back({static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + offset),
                      static_cast<std::int64_t>(static_cast<std::uint64_t>(low) + last),
                      {}});
    if (last == span)
      return pieces;
  }
}

// What the parts share while they read.
struct Reading {
  Reading(const std::string &sql, const std::vector<Param> &params, const SharedResult &shape,
          const Process &process, bool texts)
      : sql(sql), params(params), shape(shape), process(process), texts(texts) {}

  const std::string &sql; // the part's select: the caller's, then the key's range
  const std::vector<Param> &params;
  const SharedResult &shape;
  const Process &process;
  const bool texts;
  std::vector<Piece> pieces;
  std::vector<sqlite3 *> connections; // every part's, to interrupt them all when one fails
  std::atomic<std::size_t> next{0};   // the next piece to take
  std::atomic<bool> failed{false};
  std::mutex mutex; // guards what follows
  std::exception_ptr error;
  bool fallBack = false; // the parts cannot read the select as the caller's connection would

  // The first failure is the one told; the other parts are stopped.
  void fail(std::exception_ptr what, bool back) {
    {
      std::lock_guard lock(mutex);
      if (failed.exchange(true))
        return;
      error = std::move(what);
      fallBack = back;
    }
    for (sqlite3 *db : connections)
      sqlite3_interrupt(db);
  }
};

// The fields of the part's select are not those of the caller's (the tables were defined anew
// since it was prepared): the caller reads the select itself.
struct FieldsDiffer {};

// Writes the grid's text of the chunks from `from` on that are whole, as TextsAhead does for a
// reading on one thread; a text that cannot be written (out of memory) is written when an answer
// asks for it.
void WriteTexts(const std::vector<std::shared_ptr<const ResultSet::Chunk>> &chunks,
                std::size_t &from, std::size_t whole) {
  for (; from < whole; ++from) {
    chunks[from]->keepText(true);
    try {
      (void)chunks[from]->text();
    } catch (const std::bad_alloc &) {
    }
  }
}

void ReadPiece(sqlite3_stmt *statement, Reading &reading, Piece &piece) {
  const int columns = static_cast<int>(reading.shape.fields.size());
  ResultSet rows;
  rows.reset(columns);
  std::size_t chunks = 0, written = 0;
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    ReadRow(statement, columns, rows);
    if (rows.chunksRead().size() != chunks) {
      chunks = rows.chunksRead().size();
      if (reading.failed)
        throw Error("another part of the reading failed");
      reading.process.throwIfStopping();
      if (reading.texts)
        WriteTexts(rows.chunksRead(), written, chunks - 1);
    }
  }
  if (rc != SQLITE_DONE)
    throw SQLite::Exception(sqlite3_db_handle(statement), rc);
  rows.shrink();
  if (reading.texts)
    WriteTexts(rows.chunksRead(), written, rows.chunksRead().size());
  piece.chunks = rows.chunksRead();
}

// One part: takes pieces until none are left, reading each through its own connection.
void Part(sqlite3 *db, Reading &reading) {
  try {
    Prepared statement(db, reading.sql);
    sqlite3_stmt *raw = statement.get();
    const int columns = sqlite3_column_count(raw);
    if (columns != static_cast<int>(reading.shape.fields.size()))
      throw FieldsDiffer{};
    for (int i = 0; i < columns; ++i) {
      const char *name = sqlite3_column_name(raw, i);
      if (!name || reading.shape.fields[static_cast<std::size_t>(i)].name != name)
        throw FieldsDiffer{};
    }
    BindAll(raw, reading.params);
    const int last = sqlite3_bind_parameter_count(raw);
    for (;;) {
      const std::size_t i = reading.next++;
      if (i >= reading.pieces.size() || reading.failed)
        return;
      reading.process.throwIfStopping();
      Piece &piece = reading.pieces[i];
      Bind(raw, last - 1, piece.low);
      Bind(raw, last, piece.high);
      ReadPiece(raw, reading, piece);
      sqlite3_reset(raw);
    }
  } catch (const FieldsDiffer &) {
    reading.fail(nullptr, true);
  } catch (...) {
    reading.fail(std::current_exception(), false);
  }
}

} // namespace

std::shared_ptr<const ResultSet::Rows> Read(Connection &connection, const std::string &sql,
                                            const std::vector<Param> &params,
                                            const SharedResult &shape, bool texts,
                                            std::size_t mostTextCells) {
  Process &process = connection.process();
  Process::State &state = process.state();
  const std::size_t parts = state.splitParts;
  sqlite3 *own = connection.db().getHandle();
  if (parts < 2 || !shape.shareable || !shape.followsWrites || shape.keyField < 0 ||
      process.stopRequested() || !sqlite3_get_autocommit(own))
    return nullptr;

  // Checked before anything is read: each part's select must read a range of the table's keys
  // and nothing else, or every part would read the whole table.
  const std::string key =
      QuoteIdentifier(shape.fields[static_cast<std::size_t>(shape.keyField)].name);
  const std::string partSql = "SELECT * FROM (" + std::string(shared_reads::Body(sql)) +
                              ") WHERE " + key + " >= ? AND " + key + " <= ? ORDER BY " + key;
  if (!shared_reads::ReadsTableAlone(own, partSql, shape.keyTable, true))
    return nullptr;

  // Pinned between two askings of the file's version: when it did not move, no commit came
  // between the first pinning and the last, and every part reads the same state.
  const std::optional<std::int64_t> before = shared_reads::FileVersion(connection);
  if (!before)
    return nullptr;
  Pinned ownPin(own);
  if (!ownPin.pinned())
    return nullptr;
  const auto range = KeyRange(own, shape);
  if (!range ||
      static_cast<std::uint64_t>(range->second) - static_cast<std::uint64_t>(range->first) <
          std::max<std::size_t>(state.splitLeastKeys, 2) - 1)
    return nullptr;
  std::vector<ReadPool::Lease> leases = state.readPool.take(
      connection.file(), connection.device(), connection.inode(), parts - 1, parts - 1);
  if (leases.empty())
    return nullptr;
  std::vector<std::unique_ptr<Pinned>> pins;
  pins.reserve(leases.size());
  for (const ReadPool::Lease &lease : leases) {
    pins.push_back(std::make_unique<Pinned>(lease.get()));
    if (!pins.back()->pinned())
      return nullptr;
  }
  if (shared_reads::FileVersion(connection) != before || process.stopRequested())
    return nullptr;

  // A register far larger than the usual one keeps no texts (see TextsAhead in data/Query.cpp);
  // the key range is at least its row count.
  const std::uint64_t keys =
      static_cast<std::uint64_t>(range->second) - static_cast<std::uint64_t>(range->first) + 1;
  const bool fewCells =
      keys != 0 && keys <= mostTextCells / std::max<std::size_t>(shape.fields.size(), 1);
  Reading reading{partSql, params, shape, process, texts && fewCells};
  reading.pieces = Cut(range->first, range->second, (leases.size() + 1) * kPiecesPerPart);
  reading.connections.push_back(own);
  for (const ReadPool::Lease &lease : leases)
    reading.connections.push_back(lease.get());

  std::vector<std::thread> threads;
  threads.reserve(leases.size());
  try {
    for (const ReadPool::Lease &lease : leases)
      threads.emplace_back(Part, lease.get(), std::ref(reading));
  } catch (...) {
    // No thread to be had: the select is read on one thread, as it would be anyway.
    reading.fail(nullptr, true);
  }
  Part(own, reading);
  for (std::thread &thread : threads)
    thread.join();
  pins.clear();
  leases.clear();
  if (reading.failed) {
    if (reading.fallBack)
      return nullptr;
    std::rethrow_exception(reading.error);
  }

  std::vector<std::shared_ptr<const ResultSet::Chunk>> chunks;
  for (Piece &piece : reading.pieces)
    chunks.insert(chunks.end(), std::make_move_iterator(piece.chunks.begin()),
                  std::make_move_iterator(piece.chunks.end()));
  return std::make_shared<const ResultSet::Rows>(static_cast<int>(shape.fields.size()),
                                                 std::move(chunks));
}

} // namespace data::split_read
