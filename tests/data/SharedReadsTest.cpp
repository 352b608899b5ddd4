#include "data/SharedReads.h"
#include "data/History.h"
#include "data/Query.h"
#include "data/Statements.h"
#include "data/WriteScope.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

// The shared readings kept current by the process's own writes. Whatever happens, in the process
// or outside it, a session that opens a select must get what the database holds now, and its
// shared text must be those very rows; a write of the process must leave the readings it changed
// current without reading them again whole (their unchanged chunks are the same objects after).

namespace {

using Row = std::vector<std::string>;
using Texts = std::vector<std::shared_ptr<const data::RowsText>>;

// What an outside program sees: the select run on a connection of its own.
std::vector<Row> Truth(sqlite3 *db, const data::sql::Statement &select) {
  sqlite3_stmt *statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, select.text.c_str(), -1, &statement, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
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

// Where two lists of rows part ("" where they do not), so that a failure names one row.
std::string FirstDifference(const std::vector<Row> &got, const std::vector<Row> &expected) {
  for (std::size_t r = 0; r < std::min(got.size(), expected.size()); ++r)
    if (got[r] != expected[r])
      return "row " + std::to_string(r) + ": " + got[r][0] + " where " + expected[r][0] + " is";
  if (got.size() != expected.size())
    return std::to_string(got.size()) + " rows where " + std::to_string(expected.size()) + " are";
  return "";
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

std::string Joined(const Texts &texts) {
  std::string out;
  for (const auto &text : texts)
    if (!text->text().empty())
      out += (out.empty() ? "" : ",") + text->text();
  return out;
}

// How many texts of after were already among before: the chunks a write did not touch.
std::size_t Kept(const Texts &before, const Texts &after) {
  std::set<const data::RowsText *> old;
  for (const auto &text : before)
    old.insert(text.get());
  std::size_t kept = 0;
  for (const auto &text : after)
    kept += old.count(text.get());
  return kept;
}

data::sql::MainFilter Filter(const std::function<void(data::sql::MainFilter &)> &set) {
  data::sql::MainFilter filter;
  set(filter);
  return filter;
}

void Exec(sqlite3 *db, const std::string &sql) {
  char *error = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// Public: the table's steps below act on the fixture.
class SharedReadsTest : public ::testing::Test {
public:
  // 2,048 records: two full chunks, so an add starts a chunk of its own.
  static constexpr int kRecords = 2048;

  void SetUp() override {
    writerConnection.open(dir.definition());
    readerConnection.open(dir.definition());
    writer.setConnection(&writerConnection);
    ASSERT_EQ(sqlite3_open(dir.file().c_str(), &outside), SQLITE_OK);
    std::string fill = "BEGIN;";
    for (int i = 1; i <= kRecords; ++i)
      fill += "INSERT INTO MainTable VALUES (" + std::to_string(i) + ", '" +
              (i % 3 ? "电脑" : "打印机") + "', 'M" + std::to_string(i) + "', '2020-01-01', '厂" +
              std::to_string(i % 7) + "', '" + std::to_string(i * 10) + "', '在用', '财务部', " +
              (i % 5 ? "'备注'" : "NULL") + ");";
    fill += "INSERT INTO ZD_Item (ItemName) VALUES ('电脑'), ('打印机'); COMMIT;";
    Exec(outside, fill);
    for (std::size_t i = 0; i < selects.size(); ++i) {
      readers.push_back(std::make_unique<data::Query>());
      readers.back()->setConnection(&readerConnection);
    }
  }
  void TearDown() override { sqlite3_close(outside); }

  // Every select opened by the reading session: the rows are the database's, and so is the text.
  // Returns the whole register's texts.
  Texts checkAll(const std::string &when) {
    Texts whole;
    for (std::size_t i = 0; i < selects.size(); ++i) {
      data::Query &reader = *readers[i];
      reader.open(selects[i].text, selects[i].params);
      const std::vector<Row> truth = Truth(outside, selects[i]);
      EXPECT_EQ(FirstDifference(Contents(reader), truth), "") << when << ", select " << i;
      const auto texts = reader.sharedText();
      EXPECT_TRUE(texts) << when << ", select " << i;
      if (!texts)
        continue;
      EXPECT_TRUE(Joined(*texts) == Json(truth)) << when << ", select " << i << ": the text";
      if (i == 0)
        whole = *texts;
    }
    return whole;
  }

  void edit(std::int64_t key, const std::string &field, const std::string &value) {
    writer.open(data::sql::A6);
    ASSERT_TRUE(writer.locate(key));
    writer.edit();
    writer.setField(field, value);
    writer.post();
  }
  void add(int count) {
    data::WriteScope write(writerConnection, {data::OperationKind::Add, "MainTable", {}});
    for (int i = 0; i < count; ++i) {
      const auto statement = data::sql::insertEquipment(
          {"电脑", "新" + std::to_string(i), "2021", "厂", "1", "在用", "技术部", ""});
      writer.execSQL(statement.text, statement.params);
    }
    write.commit();
  }
  void removeKeys(std::int64_t from, std::int64_t to) {
    writer.open(data::sql::A6);
    std::vector<int> rows;
    for (int row = 0; row < writer.recordCount(); ++row)
      if (writer.keyOf(row) >= from && writer.keyOf(row) <= to)
        rows.push_back(row);
    writer.deleteRows(rows);
  }
  void undoLast() {
    data::WriteScope write(writerConnection, {data::OperationKind::Undo, {}, {}});
    SQLite::Statement last(write.db(), "SELECT MAX(id) FROM EquipReg_History");
    ASSERT_TRUE(last.executeStep());
    data::history::Undo(write.db(), write.recorder(), last.getColumn(0).getInt64());
    write.commit();
  }

  TempFolder dir;
  data::Process process;
  data::Connection writerConnection{process}, readerConnection{process};
  data::Query writer;
  std::vector<std::unique_ptr<data::Query>> readers;
  sqlite3 *outside = nullptr;
  // The whole register, a filter that rows enter and leave, a dictionary.
  const std::vector<data::sql::Statement> selects = {
      data::sql::selectEquipment({}),
      data::sql::selectEquipment(Filter([](auto &f) { f.type = "电脑"; })),
      {data::sql::A1, {}},
  };
};

struct Interleaving {
  const char *name;
  std::function<void(SharedReadsTest &)> run;
  // Whether the register's reading follows without being read whole: an own write alone since
  // the last reading keeps every chunk it did not touch; anything from outside reads it anew.
  bool followed;
};

TEST_F(SharedReadsTest, EverySessionSeesTheDatabaseWhateverWroteLast) {
  auto &t = *this;
  const std::vector<Interleaving> table = {
      {"an edit in the middle", [](auto &t) { t.edit(1500, "设备型号", "改过"); }, true},
      {"an edit that takes a row out of the filter",
       [](auto &t) { t.edit(1501, "设备类型", "打印机"); }, true},
      {"an edit that brings a row into it", [](auto &t) { t.edit(3, "设备类型", "电脑"); }, true},
      {"a null written over", [](auto &t) { t.edit(5, "备注", "有了"); }, true},
      {"an add behind two full chunks", [](auto &t) { t.add(1); }, true},
      {"forty adds in one write", [](auto &t) { t.add(40); }, true},
      {"the added chunk deleted whole", [](auto &t) { t.removeKeys(kRecords + 1, kRecords + 41); },
       true},
      {"a delete across the chunks' boundary", [](auto &t) { t.removeKeys(1000, 1100); }, true},
      {"the delete undone (rows back in the middle)", [](auto &t) { t.undoLast(); }, true},
      {"a bulk change of many rows",
       [](auto &t) {
         t.writer.open(data::sql::A6);
         std::vector<int> rows;
         for (int row = 0; row < 200; row += 3)
           rows.push_back(row);
         t.writer.setFieldOfRows(rows, "所属部门", "技术部");
       },
       true},
      {"a dictionary entry added (the register's reading untouched)",
       [](auto &t) {
         const auto statement = data::sql::insertEntry(data::sql::kTypes, "显示器");
         t.writer.execSQL(statement.text, statement.params);
       },
       true},
      {"a write from outside",
       [](auto &t) { Exec(t.outside, "UPDATE MainTable SET 设备型号='外' WHERE UUID=7"); }, false},
      {"outside, then our own edit",
       [](auto &t) {
         Exec(t.outside, "DELETE FROM MainTable WHERE UUID=8");
         t.edit(9, "设备型号", "内");
       },
       false},
      {"our own edit, then outside",
       [](auto &t) {
         t.edit(10, "设备型号", "内2");
         Exec(t.outside, "INSERT INTO MainTable (设备类型) VALUES ('电脑')");
       },
       false},
      {"outside while our write waits for its commit",
       [](auto &t) {
         // The write begins before the outside commit can: that one waits for the lock and
         // commits right after, before the write's own reading of its rows.
         std::thread other([&] {
           sqlite3 *late = nullptr;
           sqlite3_open(t.dir.file().c_str(), &late);
           sqlite3_busy_timeout(late, 10000);
           sqlite3_exec(late, "UPDATE MainTable SET 备注='外晚' WHERE UUID=11", nullptr, nullptr,
                        nullptr);
           sqlite3_close(late);
         });
         {
           data::WriteScope write(t.writerConnection,
                                  {data::OperationKind::Edit, "MainTable", {12}});
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
           write.db().exec("UPDATE MainTable SET 备注='内' WHERE UUID=12");
           write.commit();
         }
         other.join();
       },
       false},
      {"outside right after our commit, before the write reads its rows back",
       [](auto &t) {
         // SQLite calls the write-ahead log's hook once a commit is done and its lock is free:
         // the very moment another program's commit can come between.
         struct Between {
           sqlite3 *outside;
           bool done = false;
         } between{t.outside};
         sqlite3 *writer = t.writerConnection.db().getHandle();
         sqlite3_wal_hook(
             writer,
             [](void *data, sqlite3 *, const char *, int) {
               auto &b = *static_cast<Between *>(data);
               if (!std::exchange(b.done, true))
                 sqlite3_exec(b.outside, "UPDATE MainTable SET 备注='缝隙' WHERE UUID=13", nullptr,
                              nullptr, nullptr);
               return SQLITE_OK;
             },
             &between);
         t.edit(14, "备注", "内3");
         sqlite3_wal_autocheckpoint(writer, 1000); // the hook SQLite had
         EXPECT_TRUE(between.done);
       },
       false},
      {"a table replaced whole",
       [](auto &t) {
         data::WriteScope write(t.writerConnection, {data::OperationKind::Import, "MainTable", {}});
         write.db().exec("DELETE FROM MainTable WHERE UUID > 100");
         write.commit();
       },
       false},
      {"a write rolled back",
       [](auto &t) {
         data::WriteScope write(t.writerConnection, {data::OperationKind::Edit, "MainTable", {1}});
         write.db().exec("UPDATE MainTable SET 备注='不算' WHERE UUID=1");
       },
       true},
  };
  Texts before = checkAll("at the start");
  for (const Interleaving &step : table) {
    step.run(t);
    const Texts after = checkAll(step.name);
    const std::size_t kept = Kept(before, after);
    if (step.followed)
      EXPECT_GE(kept + 3, after.size()) << step.name << ": the register was read again whole";
    else
      EXPECT_EQ(kept, 0u) << step.name << ": a reading older than an outside write was kept";
    before = after;
  }
}

// Writes that commit while the register is being read whole (thirty sessions at work make them
// the rule): the reading takes the process's own writes before anyone gets it, so the next session
// reads nothing again; a commit from outside among them leaves it to be read again. Either way
// every session gets the database's rows.
TEST_F(SharedReadsTest, WritesCommittedDuringAReadingAreTakenByIt) {
  struct Case {
    const char *name;
    std::function<void(SharedReadsTest &)> during;
    bool followed; // whether the next session gets the same reading
  };
  const std::vector<Case> table = {
      {"an edit", [](auto &t) { t.edit(700, "设备型号", "读时改"); }, true},
      {"an edit, an add and a delete",
       [](auto &t) {
         t.edit(1900, "备注", "读时改2");
         t.add(3);
         t.removeKeys(20, 25);
       },
       true},
      {"an outside write",
       [](auto &t) { Exec(t.outside, "UPDATE MainTable SET 设备型号='读时外' WHERE UUID=30"); },
       false},
      {"an edit, then an outside write",
       [](auto &t) {
         t.edit(31, "设备型号", "读时内");
         Exec(t.outside, "UPDATE MainTable SET 设备型号='读时外2' WHERE UUID=32");
       },
       false},
  };
  struct During {
    SharedReadsTest *test;
    const Case *step = nullptr;
  } during{this};
  sqlite3 *reader = readerConnection.db().getHandle();
  const data::sql::Statement &whole = selects[0];
  for (const Case &step : table) {
    // From outside, so that the next opening reads the register whole.
    Exec(outside, std::string("UPDATE MainTable SET 备注='") + step.name + "' WHERE UUID=1");
    during.step = &step;
    sqlite3_progress_handler(
        reader, 100,
        [](void *data) {
          auto &d = *static_cast<During *>(data);
          if (const Case *step = std::exchange(d.step, nullptr))
            step->during(*d.test);
          return 0;
        },
        &during);
    readers[0]->open(whole.text, whole.params);
    sqlite3_progress_handler(reader, 0, nullptr, nullptr);
    ASSERT_EQ(during.step, nullptr) << step.name << ": the writes did not run during the reading";
    const Texts read = *readers[0]->sharedText();

    data::Query next;
    next.setConnection(&readerConnection);
    next.open(whole.text, whole.params);
    const std::vector<Row> truth = Truth(outside, whole);
    EXPECT_EQ(FirstDifference(Contents(next), truth), "") << step.name;
    const auto texts = next.sharedText();
    ASSERT_TRUE(texts) << step.name;
    EXPECT_TRUE(Joined(*texts) == Json(truth)) << step.name << ": the text";
    if (step.followed)
      EXPECT_EQ(Kept(read, *texts), texts->size()) << step.name << ": read again whole";
    else
      EXPECT_EQ(Kept(read, *texts), 0u) << step.name << ": a reading older than an outside write was kept";
  }
}

// Writers in the process and outside it and readers all at once: when they stop, every session
// that opens a select gets the database's rows, whichever reading and write came last.
TEST_F(SharedReadsTest, ConcurrentWritersAndReadersEndOnTheDatabase) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      data::Connection connection{process};
      connection.open(dir.definition());
      data::Query query;
      query.setConnection(&connection);
      std::mt19937 random(w);
      while (!stop) {
        try {
          const int key = 1 + static_cast<int>(random() % kRecords);
          switch (random() % 3) {
          case 0:
            query.execSQL("UPDATE MainTable SET 设备型号 = ? WHERE UUID = ?",
                          {std::string("W" + std::to_string(random() % 100)), std::int64_t{key}});
            break;
          case 1:
            query.execSQL(data::Operation{data::OperationKind::Add, "MainTable", {}},
                          "INSERT INTO MainTable (设备类型) VALUES ('电脑')");
            break;
          default:
            query.execSQL("DELETE FROM MainTable WHERE UUID = ?", {std::int64_t{key}});
          }
        } catch (const std::exception &) {
          // A busy outside writer past the time-out: the next round writes again.
        }
      }
    });
  threads.emplace_back([&] {
    sqlite3 *db = nullptr;
    sqlite3_open(dir.file().c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    for (int i = 0; !stop; ++i) {
      sqlite3_exec(
          db,
          ("UPDATE MainTable SET 设备类型 = '打印机' WHERE UUID = " + std::to_string(i % kRecords))
              .c_str(),
          nullptr, nullptr, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
    sqlite3_close(db);
  });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      data::Connection connection{process};
      connection.open(dir.definition());
      data::Query query;
      query.setConnection(&connection);
      while (!stop)
        for (const auto &select : selects)
          query.open(select.text, select.params);
    });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  stop = true;
  for (std::thread &thread : threads)
    thread.join();
  checkAll("after the writers and readers stopped");
}

// Which selects a write may be applied to row by row: the register's and the dictionaries'
// selects that the pages run, and nothing whose rows depend on other rows or other tables.
TEST_F(SharedReadsTest, OnlySelectsOfOneTablesRowsInKeyOrderFollowWrites) {
  struct Case {
    std::string sql;
    bool follows;
  };
  const std::vector<Case> cases = {
      {data::sql::selectEquipment({}).text, true},
      {data::sql::selectEquipment(Filter([](auto &f) {
         f.model = "x";
         f.search = "y";
       })).text,
       true},
      {data::sql::A6, true},
      {data::sql::A1, true},
      {"SELECT ID, ItemName FROM ZD_Item ORDER BY \"ZD_Item\".\"ID\" ASC;", true},
      {data::sql::A7, false}, // no order: the rows' order is the plan's
      {data::sql::A8, false},
      {"SELECT UUID, 设备类型 FROM MainTable ORDER BY UUID DESC", false},
      {"SELECT UUID, 设备类型 FROM MainTable ORDER BY UUID LIMIT 5", false},
      {"SELECT UUID, 设备类型 FROM MainTable GROUP BY 设备类型 ORDER BY UUID", false},
      {"SELECT UUID, 设备类型 FROM MainTable WHERE 设备类型 IN (SELECT ItemName FROM ZD_Item) "
       "ORDER BY UUID",
       false},
      {"SELECT UUID, 设备类型 FROM MainTable WHERE UUID > (SELECT MIN(UUID) FROM MainTable) "
       "ORDER BY UUID",
       false},
      {"SELECT UUID, upper(设备类型) FROM MainTable ORDER BY UUID", false},
      {"SELECT UUID, 设备类型 AS UUID FROM MainTable ORDER BY UUID", false},
      {"SELECT m.UUID, 设备类型 FROM MainTable m JOIN ZD_Item z ON z.ItemName = m.设备类型 ORDER "
       "BY "
       "m.UUID",
       false},
  };
  for (const Case &c : cases) {
    data::Query query;
    query.setConnection(&readerConnection);
    query.open(c.sql);
    data::SharedResult result;
    result.shareable = true;
    result.fields = query.fields();
    result.keyField = query.keyField();
    if (result.keyField >= 0) {
      result.keyTable = result.fields[result.keyField].table;
      result.keyColumn = result.fields[result.keyField].origin;
    }
    EXPECT_EQ(data::shared_reads::FollowsWrites(readerConnection.db().getHandle(), c.sql, result),
              c.follows)
        << c.sql;
  }
}

} // namespace
