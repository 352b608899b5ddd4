#include "data/SharedReads.h"

#include "data/Prepared.h"
#include "data/ProcessState.h"
#include "data/Schema.h"
#include "data/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace data::shared_reads {

namespace {

// The selects kept per file; the least recently used goes first. An office at work keeps more than
// eight in use (the register, the entry page's list, three dictionaries, lookups and the filters
// people are trying): with eight, the register went out between two visits of the same page and
// was read again whole, and the page then held none of its chunks. Most kept selects are small;
// each large one is a reading the sessions showing it hold anyway.
constexpr std::size_t kKeptSelects = 32;

// A write the slot could not take when it committed (its select was being read, or a write before
// it is still to be taken): the file's version before and after it, and the rows it changed.
struct Pending {
  std::int64_t before = 0;
  std::int64_t after = 0;
  std::shared_ptr<const std::map<std::string, std::vector<std::int64_t>>> keys;
};

// Writes waiting in one slot at most; beyond them the slot's result is read again whole.
constexpr std::size_t kMostPending = 256;

struct Slot {
  std::mutex reading; // one whole reading at a time; the others wait for it
  std::mutex state;   // what follows; held briefly (a write's changed rows read again at most)
  std::string sql;    // the select and its values, for a write to read its changed rows again
  std::vector<Param> params;
  std::shared_ptr<const SharedResult> result;
  std::int64_t version = 0;
  std::uint64_t used = 0;
  bool evicted = false;    // no longer in its file's list: what is read there is not kept
  bool readingNow = false; // a whole reading runs: the writes meanwhile wait for it here
  std::deque<Pending> pending;
};

void KeepText(const std::shared_ptr<const SharedResult> &result, bool keep) {
  if (result && result->rows)
    result->rows->keepText(keep);
}

} // namespace

// What is kept for one database file, and the connection that tells its version.
class File {
public:
  // A file that cannot be opened here leaves version_ null: nothing is shared then.
  explicit File(const std::string &path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) ==
        SQLITE_OK)
      sqlite3_prepare_v2(db_, "PRAGMA data_version", -1, &version_, nullptr);
  }
  ~File() {
    sqlite3_finalize(version_);
    sqlite3_close_v2(db_);
    std::lock_guard lock(mutex_);
    for (auto &[key, slot] : slots_)
      KeepText(slot->result, false);
  }
  File(const File &) = delete;
  File &operator=(const File &) = delete;

  // The file's data version; nullopt when it cannot be told (then nothing is shared).
  std::optional<std::int64_t> version() {
    std::lock_guard lock(mutex_);
    if (!version_)
      return std::nullopt;
    std::optional<std::int64_t> value;
    if (sqlite3_step(version_) == SQLITE_ROW)
      value = sqlite3_column_int64(version_, 0);
    sqlite3_reset(version_);
    return value;
  }

  std::shared_ptr<Slot> slot(const std::string &key) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(key);
    if (it == slots_.end()) {
      if (slots_.size() >= kKeptSelects)
        evictOne();
      it = slots_.emplace(key, std::make_shared<Slot>()).first;
    }
    it->second->used = ++clock_;
    return it->second;
  }

  // Every kept select with its key (the select and its values).
  std::vector<std::pair<std::string, std::shared_ptr<Slot>>> slots() {
    std::lock_guard lock(mutex_);
    return {slots_.begin(), slots_.end()};
  }

private:
  // Drops the least recently used select, unless someone is reading it or bringing it up to date
  // right now (then it goes another time; the list is one longer meanwhile).
  void evictOne() {
    auto oldest = slots_.end();
    for (auto it = slots_.begin(); it != slots_.end(); ++it)
      if (oldest == slots_.end() || it->second->used < oldest->second->used)
        oldest = it;
    if (oldest == slots_.end())
      return;
    // Never waited for: a slot's state is held while its file's version is asked (this mutex).
    std::unique_lock idle(oldest->second->reading, std::try_to_lock);
    if (!idle.owns_lock())
      return;
    std::unique_lock still(oldest->second->state, std::try_to_lock);
    if (!still.owns_lock())
      return;
    Slot &slot = *oldest->second;
    KeepText(slot.result, false);
    slot.result.reset();
    slot.pending.clear();
    slot.evicted = true;
    still.unlock();
    idle.unlock();
    slots_.erase(oldest);
  }

  std::mutex mutex_;
  sqlite3 *db_ = nullptr;
  sqlite3_stmt *version_ = nullptr;
  std::map<std::string, std::shared_ptr<Slot>> slots_;
  std::uint64_t clock_ = 0;
};

namespace {

std::shared_ptr<File> FileOf(const Connection &connection) {
  Process::State &state = connection.process().state();
  std::lock_guard lock(state.filesMutex);
  auto &file = state.files[{connection.device(), connection.inode()}];
  if (!file)
    file = std::make_shared<File>(connection.file());
  return file;
}

// The select and its values as one key; each value carries its kind and length, so no two
// different lists of values give the same key.
std::string KeyOf(const std::string &sql, const std::vector<Param> &params) {
  std::string key = sql;
  for (const Param &param : params) {
    key.push_back('\0');
    key.push_back(static_cast<char>('0' + param.index()));
    if (const auto *i = std::get_if<std::int64_t>(&param)) {
      key += std::to_string(*i);
    } else if (const auto *d = std::get_if<double>(&param)) {
      char bytes[sizeof(double)];
      std::memcpy(bytes, d, sizeof bytes);
      key.append(bytes, sizeof bytes);
    } else if (const auto *s = std::get_if<std::string>(&param)) {
      key += std::to_string(s->size());
      key.push_back(':');
      key += *s;
    }
  }
  return key;
}

// ---- which selects follow writes

// Whether the select ends in ORDER BY its key, ascending, however the key is written.
bool EndsInKeyOrder(std::string_view body, const std::string &table, const std::string &column) {
  std::string text;
  for (char c : body) { // blanks of any kind and length as one space
    const bool blank = static_cast<unsigned char>(c) <= 32;
    if (!blank)
      text.push_back(c);
    else if (!text.empty() && text.back() != ' ')
      text.push_back(' ');
  }
  text = LowerAscii(text);
  const std::string t = LowerAscii(table), k = LowerAscii(column);
  for (const std::string &key : {k, "\"" + k + "\"", t + "." + k, "\"" + t + "\".\"" + k + "\"",
                                 t + ".\"" + k + "\"", "\"" + t + "\"." + k})
    for (const char *direction : {"", " asc"}) {
      const std::string ending = " order by " + key + direction;
      if (text.size() >= ending.size() &&
          text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
        return true;
    }
  return false;
}

// The opcodes of a program that reads rows other than each of its table's rows on its own:
// sorting, grouping, other cursors, subroutines and coroutines (subqueries, views, windows),
// virtual tables, limits.
bool Disqualifies(std::string_view opcode) {
  static constexpr std::string_view kNot[] = {
      "OpenWrite", "OpenEphemeral", "OpenAutoindex", "OpenDup",      "OpenPseudo", "SorterOpen",
      "VOpen",     "InitCoroutine", "Gosub",         "DecrJumpZero", "IfPos",      "OffsetLimit"};
  if (opcode.starts_with("Agg"))
    return true;
  return std::find(std::begin(kNot), std::end(kNot), opcode) != std::end(kNot);
}

} // namespace

std::string_view Body(std::string_view sql) {
  while (!sql.empty() && (static_cast<unsigned char>(sql.back()) <= 32 || sql.back() == ';'))
    sql.remove_suffix(1);
  return sql;
}

bool FollowsWrites(sqlite3 *db, const std::string &sql, const SharedResult &result) {
  if (!result.shareable || result.keyField < 0 || !schema::find(result.keyTable))
    return false;
  const Field &key = result.fields[static_cast<std::size_t>(result.keyField)];
  for (const Field &field : result.fields) {
    if (field.table != result.keyTable || field.origin.empty())
      return false;
    if (field.index != result.keyField && EqualsAsciiNoCase(field.name, key.name))
      return false; // the key could not be named on its own around the select
  }
  const std::string_view body = Body(sql);
  if (!EndsInKeyOrder(body, result.keyTable, result.keyColumn))
    return false;

  return ReadsTableAlone(db, body, result.keyTable);
}

bool ReadsTableAlone(sqlite3 *db, std::string_view sql, const std::string &table, bool seeks) {
  // The table's own b-tree, the one cursor the program may open.
  std::int64_t root = -1;
  {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT rootpage FROM main.sqlite_schema WHERE type='table' AND name=?",
                           -1, &statement, nullptr) != SQLITE_OK)
      return false;
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW)
      root = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  const std::string explain = "EXPLAIN " + std::string(Body(sql));
  sqlite3_stmt *program = nullptr;
  const char *tail = nullptr;
  if (sqlite3_prepare_v2(db, explain.c_str(), static_cast<int>(explain.size()), &program, &tail) !=
          SQLITE_OK ||
      !program)
    return false;
  bool follows = Body(tail).empty(); // one statement only
  int cursors = 0;
  bool sought = false;
  while (follows && sqlite3_step(program) == SQLITE_ROW) {
    const char *op = reinterpret_cast<const char *>(sqlite3_column_text(program, 1));
    const std::string_view opcode = op ? op : "";
    if (opcode == "OpenRead") {
      ++cursors;
      follows = sqlite3_column_int64(program, 3) == root && sqlite3_column_int64(program, 4) == 0;
    } else if (opcode == "SeekGE" || opcode == "SeekGT") {
      sought = true;
    } else if (Disqualifies(opcode)) {
      follows = false;
    }
  }
  sqlite3_finalize(program);
  return follows && cursors == 1 && (sought || !seeks);
}

std::optional<std::int64_t> FileVersion(const Connection &connection) {
  try {
    return FileOf(connection)->version();
  } catch (...) {
    return std::nullopt;
  }
}

namespace {
void CatchUp(Slot &slot, SQLite::Database &db, File &file);
} // namespace

std::shared_ptr<const SharedResult>
Get(Connection &connection, const std::string &sql, const std::vector<Param> &params,
    const std::function<std::shared_ptr<const SharedResult>()> &read) {
  // A reading that is not kept keeps no texts either (it may have written them ahead).
  auto unkept = [](std::shared_ptr<const SharedResult> result) {
    KeepText(result, false);
    return result;
  };
  if (!sqlite3_get_autocommit(connection.db().getHandle()))
    return unkept(read());
  const std::shared_ptr<File> file = FileOf(connection);
  const std::shared_ptr<Slot> slot = file->slot(KeyOf(sql, params));
  {
    std::lock_guard state(slot->state);
    const std::optional<std::int64_t> version = file->version();
    if (version && !slot->evicted && slot->result && slot->version == *version)
      return slot->result;
  }
  std::lock_guard reading(slot->reading);
  std::optional<std::int64_t> version;
  {
    std::lock_guard state(slot->state);
    version = file->version();
    if (version && !slot->evicted) {
      // Read meanwhile by the caller this one waited for, or brought up to date by a write.
      if (slot->result && slot->version == *version)
        return slot->result;
      slot->readingNow = true;
    }
  }
  if (!version || !slot->readingNow)
    return unkept(read());
  std::shared_ptr<const SharedResult> result;
  try {
    result = read();
  } catch (...) {
    std::lock_guard state(slot->state);
    slot->readingNow = false;
    throw;
  }
  std::lock_guard state(slot->state);
  slot->readingNow = false;
  if (!result->shareable)
    return unkept(std::move(result));
  if (slot->result && slot->version >= *version) {
    // Writes brought the old result further meanwhile than this reading goes.
    KeepText(result, false);
  } else {
    KeepText(slot->result, false);
    slot->result = result;
    slot->version = *version;
    slot->sql = sql;
    slot->params = params;
    KeepText(result, true);
  }
  // The writes committed while it was read: taken now, so the next caller reads nothing again.
  CatchUp(*slot, connection.db(), *file);
  return slot->result;
}

void Forget(Process &process, dev_t device, ino_t inode) {
  std::shared_ptr<File> gone;
  Process::State &state = process.state();
  std::lock_guard lock(state.filesMutex);
  auto it = state.files.find({device, inode});
  if (it == state.files.end())
    return;
  gone = std::move(it->second);
  state.files.erase(it);
}

// ---- a write applied to the results it changed

namespace {

// A number the connection tells of its file: "data_version" moves when any other connection
// commits, never for the connection's own commits; "schema_version" moves with every change of
// the tables' definitions.
std::optional<std::int64_t> Pragma(sqlite3 *db, const char *name) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &statement, nullptr) !=
      SQLITE_OK)
    return std::nullopt;
  std::optional<std::int64_t> value;
  if (sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

// A write that changes more than this share of a result's rows costs about what reading it again
// does: the result is read again then.
constexpr std::size_t kMostChangedShare = 8;

std::int64_t KeyAt(const ResultSet::Chunk &chunk, std::size_t row, int keyField) {
  const std::optional<std::int64_t> key = ParseInteger(chunk.text(row, keyField));
  if (!key)
    throw Error("a shared row has no integer key");
  return *key;
}

// The rows the select yields now for these keys, in key order, with their keys.
struct Fresh {
  std::shared_ptr<ResultSet::Chunk> rows;
  std::vector<std::int64_t> keys;
};

Fresh ReadKeys(SQLite::Database &db, const std::string &sql, const std::vector<Param> &params,
               const SharedResult &result, const std::vector<std::int64_t> &keys) {
  const std::string key = QuoteIdentifier(result.fields[result.keyField].name);
  Prepared statement(db, "SELECT * FROM (" + std::string(Body(sql)) + ") WHERE " + key +
                             " IN (SELECT value FROM json_each(?)) ORDER BY " + key);
  BindAll(statement.get(), params);
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i)
    list += (i ? "," : "") + std::to_string(keys[i]);
  list += "]";
  sqlite3_stmt *raw = statement.get();
  Bind(raw, sqlite3_bind_parameter_count(raw), list);
  const int columns = sqlite3_column_count(raw);
  if (columns != static_cast<int>(result.fields.size()))
    throw Error("the select's fields changed");
  Fresh fresh{std::make_shared<ResultSet::Chunk>(columns), {}};
  int rc;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    fresh.rows->beginRow();
    for (int i = 0; i < columns; ++i) {
      if (sqlite3_column_type(raw, i) == SQLITE_NULL) {
        fresh.rows->addCell({}, true);
      } else {
        const char *value = reinterpret_cast<const char *>(sqlite3_column_text(raw, i));
        if (!value)
          throw Error("out of memory reading a changed row");
        fresh.rows->addCell({value, static_cast<std::size_t>(sqlite3_column_bytes(raw, i))}, false);
      }
    }
    fresh.keys.push_back(KeyAt(*fresh.rows, fresh.rows->rowCount() - 1, result.keyField));
  }
  if (rc != SQLITE_DONE)
    throw Error(std::string("reading changed rows: ") + sqlite3_errstr(rc));
  return fresh;
}

// Appends a chunk to the list, split where it outgrew a chunk's size; an empty one is left out.
void AddSplit(std::vector<std::shared_ptr<const ResultSet::Chunk>> &chunks,
              const ResultSet::Chunk &built) {
  if (built.rowCount() == 0)
    return;
  if (built.rowCount() <= 2 * ResultSet::kChunkRows) {
    auto copy = std::make_shared<ResultSet::Chunk>(built.columns, built.bytes());
    for (std::size_t row = 0; row < built.rowCount(); ++row)
      copy->copyRow(built, row);
    chunks.push_back(std::move(copy));
    return;
  }
  std::shared_ptr<ResultSet::Chunk> piece;
  for (std::size_t row = 0; row < built.rowCount(); ++row) {
    if (!piece || piece->rowCount() >= ResultSet::kChunkRows) {
      if (piece)
        chunks.push_back(std::move(piece));
      piece = std::make_shared<ResultSet::Chunk>(built.columns);
    }
    piece->copyRow(built, row);
  }
  piece->shrink();
  chunks.push_back(std::move(piece));
}

// The rows with the changed keys put in their places: a key the select yields now replaces its row
// or is inserted in key order, a key it no longer yields leaves. Chunks without a changed key are
// taken as they are; the others are built again. Keys beyond the last row go to the last chunk
// while it has room, else to chunks of their own.
std::shared_ptr<const ResultSet::Rows> Merge(const ResultSet::Rows &rows, int keyField,
                                             const std::vector<std::int64_t> &changed,
                                             const Fresh &fresh,
                                             std::vector<const ResultSet::Chunk *> &replaced) {
  std::map<std::int64_t, std::size_t> now; // key -> row of fresh
  for (std::size_t i = 0; i < fresh.keys.size(); ++i)
    now[fresh.keys[i]] = i;
  std::vector<std::shared_ptr<const ResultSet::Chunk>> chunks;
  const auto &old = rows.chunks();
  std::size_t next = 0; // the next changed key to place
  // Puts the changed key at next in `into` if the select yields it now.
  auto place = [&](ResultSet::Chunk &into) {
    if (auto it = now.find(changed[next]); it != now.end())
      into.copyRow(*fresh.rows, it->second);
    ++next;
  };
  for (std::size_t c = 0; c < old.size(); ++c) {
    const ResultSet::Chunk &chunk = *old[c];
    const bool lastChunk = c + 1 == old.size();
    const std::int64_t lastKey = KeyAt(chunk, chunk.rowCount() - 1, keyField);
    const std::optional<std::int64_t> upper =
        lastChunk ? std::nullopt : std::optional(KeyAt(*old[c + 1], 0, keyField));
    // The changed keys this chunk covers: below the next chunk's first key; for the last chunk,
    // up to its last key, or all of them while it has room.
    const bool takesTail = lastChunk && !chunk.full();
    std::size_t end = next;
    while (end < changed.size() &&
           (upper ? changed[end] < *upper : (takesTail || changed[end] <= lastKey)))
      ++end;
    if (end == next) {
      chunks.push_back(old[c]);
      continue;
    }
    replaced.push_back(&chunk);
    ResultSet::Chunk built(chunk.columns, chunk.bytes() + 4096);
    for (std::size_t row = 0; row < chunk.rowCount(); ++row) {
      const std::int64_t key = KeyAt(chunk, row, keyField);
      while (next < end && changed[next] < key)
        place(built);
      if (next < end && changed[next] == key)
        place(built); // rewritten, or gone
      else
        built.copyRow(chunk, row);
    }
    while (next < end)
      place(built);
    AddSplit(chunks, built);
  }
  // What is left lies beyond a full last chunk (or the rows were empty).
  if (next < changed.size()) {
    ResultSet::Chunk built(rows.columns);
    while (next < changed.size())
      place(built);
    AddSplit(chunks, built);
  }
  return std::make_shared<const ResultSet::Rows>(rows.columns, std::move(chunks));
}

// Takes the writes waiting in the slot, oldest first, as far as they follow one another from its
// result's version, reading their changed rows once. That is exact only when nothing else has
// committed since the last of them: the file's version must be that write's, both before and after
// the rows are read. Otherwise they wait (a write of the process that has committed and not yet
// told of itself catches up when it does) or, once the result cannot follow (a commit no write
// told of, a table replaced, too many rows changed), the result stays at its version, old, to be
// read again whole by the next caller. A reading running meanwhile keeps the writes for itself.
void CatchUp(Slot &slot, SQLite::Database &db, File &file) {
  try {
    while (!slot.pending.empty() && slot.result && slot.pending.front().after <= slot.version)
      slot.pending.pop_front();
    if (slot.pending.empty() || !slot.result)
      return;
    auto giveUp = [&] {
      if (!slot.readingNow)
        slot.pending.clear();
    };
    const SharedResult &old = *slot.result;
    std::int64_t version = slot.version;
    std::size_t taken = 0;
    std::vector<std::int64_t> changed;
    for (const Pending &write : slot.pending) {
      if (write.before != version)
        break;
      if (auto it = write.keys->find(old.keyTable); it != write.keys->end())
        changed.insert(changed.end(), it->second.begin(), it->second.end());
      version = write.after;
      ++taken;
    }
    if (taken == 0) {
      giveUp();
      return;
    }
    if (!old.followsWrites) {
      giveUp();
      return;
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    if (changed.size() > std::max<std::size_t>(64, old.rows->rowCount() / kMostChangedShare)) {
      giveUp();
      return;
    }
    if (file.version() != version)
      return;
    std::shared_ptr<const SharedResult> next = slot.result;
    std::vector<const ResultSet::Chunk *> replaced;
    if (!changed.empty()) {
      const Fresh fresh = ReadKeys(db, slot.sql, slot.params, old, changed);
      if (file.version() != version)
        return;
      auto merged = std::make_shared<SharedResult>(old);
      merged->rows = Merge(*old.rows, old.keyField, changed, fresh, replaced);
      next = std::move(merged);
    }
    for (const ResultSet::Chunk *chunk : replaced)
      chunk->keepText(false);
    slot.result = std::move(next);
    slot.version = version;
    KeepText(slot.result, true);
    slot.pending.erase(slot.pending.begin(),
                       slot.pending.begin() + static_cast<std::ptrdiff_t>(taken));
  } catch (...) {
    // The result stays at its version, which the writes made old: it is read again.
  }
}

} // namespace

struct Watch::State {
  Connection &connection;
  std::shared_ptr<File> file;
  std::optional<std::int64_t> before;    // the file's version when the write began
  std::optional<std::int64_t> ownBefore; // the writer's own data version then
  std::optional<std::int64_t> schemaBefore;
};

Watch::Watch(Connection &connection) {
  try {
    auto state = std::make_unique<State>(State{connection, FileOf(connection), {}, {}, {}});
    state->before = state->file->version();
    state->ownBefore = Pragma(connection.db().getHandle(), "data_version");
    state->schemaBefore = Pragma(connection.db().getHandle(), "schema_version");
    if (state->before && state->ownBefore && state->schemaBefore)
      state_ = std::move(state);
  } catch (...) {
    // Nothing watched: the results this write makes old are read again.
  }
}

Watch::~Watch() = default;

void Watch::finish(const Changes &changes) {
  if (!state_)
    return;
  try {
    SQLite::Database &db = state_->connection.db();
    // Tables defined anew: a result's fields may no longer be what it holds. A table replaced or
    // rows gone unnoted: no result can follow. Every result is read again.
    if (changes.whole || Pragma(db.getHandle(), "schema_version") != state_->schemaBefore)
      return;
    const std::optional<std::int64_t> after = state_->file->version();
    // Another connection committed since the write began: the version after it holds that commit
    // too. Every result is read again.
    if (!after || Pragma(db.getHandle(), "data_version") != state_->ownBefore)
      return;
    const auto keys =
        std::make_shared<const std::map<std::string, std::vector<std::int64_t>>>(changes.keys);
    for (auto &[key, slot] : state_->file->slots()) {
      (void)key;
      std::lock_guard lock(slot->state);
      if (slot->pending.size() >= kMostPending)
        slot->pending.clear();
      slot->pending.push_back({*state_->before, *after, keys});
      CatchUp(*slot, db, *state_->file);
    }
  } catch (...) {
    // The results stay at their version, which the commit made old: they are read again.
  }
}

} // namespace data::shared_reads
