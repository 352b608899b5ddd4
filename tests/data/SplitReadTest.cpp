#include "data/ProcessState.h"
#include "data/Query.h"
#include "data/Statements.h"
#include "data/WriteScope.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Exception.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

// A large select read in parts on several threads must give what reading it on one thread gives:
// the same rows in the same order, the same texts, nulls as nulls, whatever the keys look like;
// every part must read one state of the database, whatever commits meanwhile; and a part that
// fails must leave no reading behind. The splitting size is lowered so that small registers split.

namespace {

using Row = std::vector<std::string>;

// What an outside program sees: the select run on a connection of its own.
std::vector<Row> Truth(sqlite3 *db, const data::sql::Statement &select) {
  sqlite3_stmt *statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, select.text.c_str(), -1, &statement, nullptr), SQLITE_OK);
  for (std::size_t i = 0; i < select.params.size(); ++i)
    if (const auto *text = std::get_if<std::string>(&select.params[i]))
      sqlite3_bind_text(statement, static_cast<int>(i + 1), text->c_str(), -1, SQLITE_TRANSIENT);
  std::vector<Row> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c)
      row.push_back(sqlite3_column_type(statement, c) == SQLITE_NULL
                        ? "<null>"
                        : reinterpret_cast<const char *>(sqlite3_column_text(statement, c)));
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return rows;
}

std::vector<Row> Contents(const data::Query &query) {
  std::vector<Row> rows;
  for (int r = 0; r < query.recordCount(); ++r) {
    Row row;
    for (int c = 0; c < query.fieldCount(); ++c)
      row.push_back(query.isNull(r, c) ? "<null>" : std::string(query.cell(r, c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// The grid's JSON of rows, as a session writing them itself would write it.
std::string Json(const std::vector<Row> &rows) {
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += r ? ",[" : "[";
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      if (c)
        out += ',';
      if (rows[r][c] == "<null>")
        out += "null";
      else
        data::AppendJsonString(out, rows[r][c]);
    }
    out += ']';
  }
  return out;
}

std::string Joined(const std::vector<std::shared_ptr<const data::RowsText>> &texts) {
  std::string out;
  for (const auto &text : texts)
    if (!text->text().empty())
      out += (out.empty() ? "" : ",") + text->text();
  return out;
}

// Read on one thread, every chunk but the last is full; read in parts, each part's last is not.
bool ReadInParts(const data::Query &query) {
  const auto texts = query.sharedText();
  if (!texts)
    return false;
  for (std::size_t i = 0; i + 1 < texts->size(); ++i)
    if ((*texts)[i]->rowCount() < data::ResultSet::kChunkRows)
      return true;
  return false;
}

void Exec(sqlite3 *db, const std::string &sql) {
  char *error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

std::string Record(std::int64_t key) {
  // Nulls, an empty text, a text past the one-byte length, and characters JSON must escape.
  const std::string remark = key % 5 == 0    ? "NULL"
                             : key % 7 == 0  ? "''"
                             : key % 11 == 0 ? "'" + std::string(300, 'x') + "'"
                                             : "'备注 \"" + std::to_string(key) + "\" <b>'";
  return "INSERT INTO MainTable VALUES (" + std::to_string(key) + ", '" +
         (key % 3 ? "电脑" : "打印机") + "', 'M" + std::to_string(key) + "', '2020-01-01', " +
         (key % 4 ? "'厂'" : "NULL") + ", '" + std::to_string(key % 1000) +
         "', '在用', '财务部', " + remark + ");";
}

// Public: the table's steps below act on the fixture.
class SplitReadTest : public ::testing::Test {
public:
  void SetUp() override {
    process.setReadSplitting(500, 4);
    readerConnection.open(dir.definition());
    writerConnection.open(dir.definition());
    reader.setConnection(&readerConnection);
    writer.setConnection(&writerConnection);
    ASSERT_EQ(sqlite3_open(dir.file().c_str(), &outside), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(outside); }

  void fill(const std::vector<std::int64_t> &keys) {
    std::string sql = "BEGIN; DELETE FROM MainTable;";
    for (std::int64_t key : keys)
      sql += Record(key);
    Exec(outside, sql + "COMMIT;");
  }

  // Opens the select and checks it against what the database holds now, rows and text.
  void expectTruth(const data::sql::Statement &select, const std::string &when) {
    reader.open(select.text, select.params);
    const std::vector<Row> truth = Truth(outside, select);
    EXPECT_TRUE(Contents(reader) == truth) << when;
    const auto texts = reader.sharedText();
    ASSERT_TRUE(texts) << when;
    EXPECT_TRUE(Joined(*texts) == Json(truth)) << when << ": the text";
  }

  // Whether a reading holds a snapshot or a pool connection is still lent: a checkpoint that
  // empties the log waits for every reader, so one left in a transaction makes it busy.
  void expectNothingLeft(const std::string &when) {
    EXPECT_EQ(process.state().readPool.lent(), 0u) << when;
    int log = -1, done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(outside, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done),
              SQLITE_OK)
        << when << ": a reading still holds the database";
  }

  TempFolder dir;
  data::Process process;
  data::Connection readerConnection{process}, writerConnection{process};
  data::Query reader, writer;
  sqlite3 *outside = nullptr;
};

std::vector<std::int64_t> Range(std::int64_t from, std::int64_t to, std::int64_t every = 1) {
  std::vector<std::int64_t> keys;
  for (std::int64_t key = from; key <= to; key += every)
    keys.push_back(key);
  return keys;
}

std::vector<std::int64_t> operator+(std::vector<std::int64_t> a,
                                    const std::vector<std::int64_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(SplitReadTest, PartsGiveWhatOneThreadReads) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char *name;
    std::vector<std::int64_t> keys;
  };
  const std::vector<Case> cases = {
      // Pieces end inside chunks and between them, some pieces empty.
      {"dense keys with gaps", Range(1, 6000, 1) + Range(9000, 12000, 3)},
      // Nearly every row in one piece: the others have almost nothing to read.
      {"keys spread unevenly", Range(-7, -3) + Range(1, 300) + Range(50'000, 53'000) +
                                   std::vector<std::int64_t>{9'007'199'254'740'990}},
      // The width of the range overflows a signed key.
      {"the widest range of keys",
       Range(kLeast, kLeast + 1) + Range(1, 2000) + std::vector<std::int64_t>{kMost - 1, kMost}},
  };
  data::sql::MainFilter printers;
  printers.type = "打印机";
  const std::vector<data::sql::Statement> selects = {data::sql::selectEquipment({}),
                                                     data::sql::selectEquipment(printers)};
  for (const Case &c : cases) {
    fill(c.keys);
    for (std::size_t s = 0; s < selects.size(); ++s) {
      const std::string when = std::string(c.name) + ", select " + std::to_string(s);
      expectTruth(selects[s], when);
      EXPECT_TRUE(ReadInParts(reader)) << when << ": read on one thread";
    }
  }

  // One part only, or a register below the splitting size: read on one thread, the same rows.
  for (std::size_t parts : {std::size_t{1}, std::size_t{4}}) {
    process.setReadSplitting(parts == 1 ? 500 : 100'000, parts);
    Exec(outside, "UPDATE MainTable SET 备注 = '又' WHERE UUID = 1");
    expectTruth(selects[0], "not split");
    EXPECT_FALSE(ReadInParts(reader));
  }
}

// The reading in parts is the select's shared reading like any other: the process's own writes
// are put in its places afterwards, chunk by chunk, its pieces' short chunks among them.
TEST_F(SplitReadTest, WritesAfterAReadingInPartsAreFollowed) {
  fill(Range(1, 5000, 1));
  const auto whole = data::sql::selectEquipment({});
  expectTruth(whole, "read in parts");
  ASSERT_TRUE(ReadInParts(reader));
  const auto read = *reader.sharedText();

  writer.open(data::sql::A6);
  ASSERT_TRUE(writer.locate(2500));
  writer.edit();
  writer.setField("备注", "改过");
  writer.post();
  std::vector<int> rows;
  for (int row = 0; row < writer.recordCount(); ++row)
    if (writer.keyOf(row) >= 300 && writer.keyOf(row) <= 340)
      rows.push_back(row);
  writer.deleteRows(rows);
  const auto add = data::sql::insertEquipment({"电脑", "新", "2021", "厂", "1", "在用", "部", ""});
  writer.execSQL(add.text, add.params);

  expectTruth(whole, "after the writes");
  std::set<const data::RowsText *> before;
  for (const auto &text : read)
    before.insert(text.get());
  std::size_t kept = 0;
  const auto after = *reader.sharedText();
  for (const auto &text : after)
    kept += before.count(text.get());
  EXPECT_GE(kept + 4, read.size()) << "the reading was read again whole";
}

// Another program commits while the parts begin their transactions, or while they read: the
// result is the database before that commit or after it, never a mix, and the next session gets
// the database as it is.
TEST_F(SplitReadTest, ACommitWhileThePartsStartNeverMixesTwoStates) {
  fill(Range(1, 6000, 1));
  const auto whole = data::sql::selectEquipment({});
  struct Case {
    const char *name;
    // The statement of the reading's own connection, counted inside its transaction, before
    // which the other program commits: the first pins its state, the second comes before the
    // other parts pin theirs, the third reads once they have.
    int statement;
  };
  const std::vector<Case> cases = {{"after the first part pinned its state", 2},
                                   {"while the parts read", 3}};
  for (const Case &c : cases) {
    Exec(outside, std::string("UPDATE MainTable SET 备注 = '前 ") + c.name + "'");
    const std::vector<Row> before = Truth(outside, whole);
    struct During {
      sqlite3 *reader, *outside;
      int statements, at;
    } during{readerConnection.db().getHandle(), outside, 0, c.statement};
    // Only inside a transaction: a reading on one thread never begins one, the parts do.
    sqlite3_trace_v2(
        during.reader, SQLITE_TRACE_STMT,
        [](unsigned, void *data, void *, void *) {
          auto &d = *static_cast<During *>(data);
          if (!sqlite3_get_autocommit(d.reader) && ++d.statements == d.at)
            sqlite3_exec(d.outside, "UPDATE MainTable SET 备注 = '后' WHERE UUID % 2 = 0", nullptr,
                         nullptr, nullptr);
          return 0;
        },
        &during);
    reader.open(whole.text, whole.params);
    sqlite3_trace_v2(during.reader, 0, nullptr, nullptr);
    ASSERT_GE(during.statements, c.statement) << c.name << ": no commit during the reading";
    const std::vector<Row> after = Truth(outside, whole);
    const std::vector<Row> got = Contents(reader);
    EXPECT_TRUE(got == before || got == after) << c.name << ": a mix of two states";
    expectTruth(whole, std::string(c.name) + ", the next session");
  }
}

// A part that fails (its connection interrupted, the process stopping) fails the reading: every
// part stops, every connection ends its transaction and goes back, and the next reading works.
TEST_F(SplitReadTest, APartThatFailsLeavesNoReadingBehind) {
  fill(Range(1, 6000, 1));
  const auto whole = data::sql::selectEquipment({});
  struct Case {
    const char *name;
    std::function<int(SplitReadTest &)> fail; // the progress handler's answer when it fails
  };
  const std::vector<Case> cases = {
      {"the reading connection interrupted", [](SplitReadTest &) { return 1; }},
      {"the process stops",
       [](SplitReadTest &t) {
         t.process.stopAllWork();
         return 0;
       }},
  };
  for (const Case &c : cases) {
    Exec(outside, std::string("UPDATE MainTable SET 备注 = '") + c.name + "'");
    struct During {
      SplitReadTest *test;
      const Case *step;
      int calls;
    } during{this, &c, 0};
    sqlite3 *db = readerConnection.db().getHandle();
    sqlite3_progress_handler(
        db, 1,
        [](void *data) {
          auto &d = *static_cast<During *>(data);
          if (sqlite3_get_autocommit(d.test->readerConnection.db().getHandle()) ||
              ++d.calls != 1000)
            return 0;
          return d.step->fail(*d.test);
        },
        &during);
    EXPECT_THROW(reader.open(whole.text, whole.params), std::exception) << c.name;
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    EXPECT_GE(during.calls, 1000) << c.name << ": the parts did not read";
    expectNothingLeft(c.name);
    // Read again: on one thread once the process stops, which is how a stopping server reads.
    expectTruth(whole, std::string(c.name) + ", read again");
  }
}

} // namespace
