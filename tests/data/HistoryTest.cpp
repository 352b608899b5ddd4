// The history of every change, written with the change, and its undo: what each kind of operation
// leaves in the history, that an undo puts back exactly the rows it changed (keys, every field,
// NULL too), that it refuses once a later operation touched the same rows, and the upkeep
// (tables added to an old file, pruning).

#include "data/History.h"
#include "data/Backup.h"
#include "data/Query.h"
#include "data/WriteScope.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

using data::history::Recorder;
using Body = std::function<void(SQLite::Database &, Recorder &)>;

// The tag and address that Write puts on each operation. Undo goes through Write as well, so an
// undo carries the same pair.
const data::history::Actor kActor{"a1b2c3", "192.0.2.7"};

// One write as the server makes it: its turn, its transaction, its history.
std::int64_t Write(data::Connection &on, const Body &body) {
  // The turn is taken before the transaction begins, and destructors run in reverse, so the
  // transaction has ended by the time the turn is given up.
  data::WriteTurn turn(on);
  SQLite::Transaction transaction(on.db(), SQLite::TransactionBehavior::IMMEDIATE);
  // The recorder has to exist before the first change. Most bodies never touch it, yet their
  // changes are expected in the history; it is handed to them because an import must announce
  // itself.
  Recorder recorder(on.db());
  body(on.db(), recorder);
  // The history goes in before the commit and so shares the change's transaction: both are stored
  // or neither. If the body or this call throws, the transaction is destroyed uncommitted and
  // rolls back, which the refused undos below rely on.
  const std::int64_t id = recorder.write(kActor);
  transaction.commit();
  return id;
}

// Runs the undo as an ordinary write and returns the undo's own number, not the one passed in.
// That number can be given to Undo again to bring the change back.
std::int64_t Undo(data::Connection &on, std::int64_t operation) {
  return Write(on,
               [&](SQLite::Database &db, Recorder &r) { data::history::Undo(db, r, operation); });
}

// A table's whole content with types: "1|text:a|null|int:3" per row, by key.
std::string Dump(data::Connection &on, const std::string &table) {
  // The fixed order makes two dumps comparable as plain strings. A table name cannot be a bound
  // parameter, so it is joined into the text.
  SQLite::Statement read(on.db(), "SELECT * FROM " + table + " ORDER BY 1");
  std::string out;
  while (read.executeStep()) {
    for (int i = 0; i < read.getColumnCount(); ++i) {
      const SQLite::Column c = read.getColumn(i);
      out += i ? "|" : "";
      // The type prefix keeps apart values that would print alike: NULL gives "null" and an empty
      // text gives "text:". Row 2 of the seeded ZD_State becomes "int:2|text:维修".
      out += c.isNull()      ? "null"
             : c.isInteger() ? "int:" + c.getString()
             : c.isFloat()   ? "real:" + c.getString()
                             : "text:" + c.getString();
    }
    out += "\n";
  }
  return out;
}

// Reads the first column of the first row without checking that there is one, so the query must
// yield a row, as COUNT and MIN without GROUP BY do.
std::int64_t Count(data::Connection &on, const std::string &sql) {
  SQLite::Statement read(on.db(), sql);
  read.executeStep();
  return read.getColumn(0).getInt64();
}

// A seeded database for one test. Member order matters: the connection is built on the process and
// is destroyed before it, and the folder object goes last.
struct Register {
  TempFolder dir;
  data::Process process;
  data::Connection db{process};
  Register() {
    db.open(dir.definition());
    db.setActor(kActor);
    // Seeded by plain exec without a Recorder, so these rows leave no operation in the history and
    // the first Write of a test is its first entry. The keys are fixed because tests name them.
    // Row 1 ends in NULL and row 2 in an empty text, so an undo that mixed the two up would show
    // in Dump.
    db.db().exec("INSERT INTO ZD_State (ID, State) VALUES (1, '在用'), (2, '维修')");
    db.db().exec("INSERT INTO MainTable VALUES (1, '电脑', 'X1', '2020', '甲', '100', '在用', "
                 "'科室', NULL), (2, '打印机', 'P2', '2021', '乙', '50', '维修', '科室', ''), "
                 "(3, '电脑', 'X3', '2022', '丙', '70', '在用', '库房', 'old')");
  }
};

// One change and what its history entry must then hold. For an import, rows counts the records
// brought in, not those replaced.
struct Case {
  const char *name;
  const char *table;
  Body change;
  const char *kind;
  const char *summary;
  std::int64_t rows;
};

const Case kCases[] = {
    {"cell edit: only the changed field, old and new", "MainTable",
     [](SQLite::Database &db, Recorder &) {
       db.exec("UPDATE MainTable SET 设备状态 = '维修', 设备型号 = 'X1' WHERE UUID = 1");
     },
     "edit", "修改 设备状态: 在用 → 维修", 1},
    {"add of three: each record", "MainTable",
     [](SQLite::Database &db, Recorder &) {
       // Three statements inside one Write make a single operation of three rows.
       for (int i = 0; i < 3; ++i)
         db.exec("INSERT INTO MainTable (设备类型) VALUES ('新')");
     },
     "add", "新增 3 条", 3},
    {"delete of two: each whole row", "MainTable",
     [](SQLite::Database &db, Recorder &) {
       db.exec("DELETE FROM MainTable WHERE UUID IN (1, 3)");
     },
     "delete", "删除 2 条", 2},
    {"import: the replaced table kept whole", "MainTable",
     [](SQLite::Database &db, Recorder &r) {
       // Announced before the DELETE, while the old rows are still there. This call is what sets
       // an import apart from a delete followed by an add. Keys 10 to 13 replace the three seeded
       // rows, hence "4 条替换 3 条".
       r.replacing(*data::schema::find("MainTable"));
       db.exec("DELETE FROM MainTable");
       for (int i = 10; i < 14; ++i)
         db.exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (" + std::to_string(i) + ", 'a')");
     },
     "import", "导入 MainTable: 4 条替换 3 条", 4},
    {"dictionary add", "ZD_State",
     [](SQLite::Database &db, Recorder &) {
       db.exec("INSERT INTO ZD_State (State) VALUES ('报废')");
     },
     "add", "增加 状态: 报废", 1},
    {"dictionary rename", "ZD_State",
     [](SQLite::Database &db, Recorder &) {
       db.exec("UPDATE ZD_State SET State = '修理' WHERE ID = 2");
     },
     "edit", "修改 状态: 维修 → 修理", 1},
    {"dictionary delete", "ZD_State",
     [](SQLite::Database &db, Recorder &) { db.exec("DELETE FROM ZD_State WHERE ID = 1"); },
     "delete", "删除 状态: 在用", 1},
};

// Each case gets a fresh Register, so its keys and summary depend on the seeded rows alone. The
// dumps taken before and after the change are the yardstick for the undo and for the undo of that
// undo.
TEST(History, EachKindOfOperationIsWrittenWithItsChangeAndUndoPutsBackExactlyTheOldRows) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    Register r;
    const std::string before = Dump(r.db, c.table);
    const std::int64_t id = Write(r.db, c.change);
    ASSERT_GT(id, 0);
    const std::string after = Dump(r.db, c.table);
    // Had the change done nothing, the comparisons after the undo would pass without proving
    // anything.
    ASSERT_NE(before, after);

    SQLite::Statement op(r.db.db(), "SELECT tag, address, kind, tbl, rows, summary, at FROM "
                                    "EquipReg_History WHERE id = ?");
    op.bind(1, id);
    ASSERT_TRUE(op.executeStep());
    EXPECT_EQ(op.getColumn(0).getString(), "a1b2c3");
    EXPECT_EQ(op.getColumn(1).getString(), "192.0.2.7");
    EXPECT_EQ(op.getColumn(2).getString(), c.kind);
    EXPECT_EQ(op.getColumn(3).getString(), c.table);
    EXPECT_EQ(op.getColumn(4).getInt64(), c.rows);
    EXPECT_EQ(op.getColumn(5).getString(), c.summary);
    // The time is stored as Unix seconds; five seconds either way allow for a slow run.
    EXPECT_NEAR(static_cast<double>(op.getColumn(6).getInt64()),
                static_cast<double>(std::time(nullptr)), 5);

    // The view shows the same operation, newest first, with its rows' values.
    auto page = data::history::Page(r.db.db(), {}, 0, 10);
    ASSERT_EQ(page.size(), 1u);
    EXPECT_EQ(page[0].text, c.summary);
    // An entry is expected to show at most five of its rows: the add of three shows 3. Imports are
    // left out of this check.
    if (std::string(c.kind) != "import") {
      EXPECT_EQ(static_cast<std::int64_t>(page[0].rows.size()), std::min<std::int64_t>(c.rows, 5));
    }
    if (std::string(c.kind) == "edit") {
      ASSERT_EQ(page[0].rows[0].fields.size(), 1u); // the model was written with its own value
      EXPECT_EQ(page[0].rows[0].fields[0].before,
                c.table == std::string("ZD_State") ? "维修" : "在用");
    }

    const std::int64_t undo = Undo(r.db, id);
    EXPECT_GT(undo, id);
    EXPECT_EQ(Dump(r.db, c.table), before);
    // The undo is an operation too, and can itself be undone.
    EXPECT_EQ(Undo(r.db, undo) > undo, true);
    EXPECT_EQ(Dump(r.db, c.table), after);
  }
}

// Tables of many rows go back many to a statement and the last few one by one: every row, every
// value and NULL as it was, whichever way it went in.
TEST(History, UndoOfAnImportPutsBackEveryRowOfALargeTable) {
  Register r;
  // The 75 rows get keys 3 to 225 in steps of three, so renumbering on the way back would show.
  // The model is NULL in every fifth row and the note in every fourth, and both are NULL in rows
  // 20, 40 and 60.
  r.db.db().exec("DELETE FROM MainTable");
  for (int i = 1; i <= 75; ++i)
    r.db.db().exec("INSERT INTO MainTable VALUES (" + std::to_string(i * 3) + ", '类型" +
                   std::to_string(i) + "', " + (i % 5 ? "'型号'" : "NULL") + ", '2020', '甲', " +
                   std::to_string(i * 10) + ", '在用', '科室', " + (i % 4 ? "'备注'" : "NULL") +
                   ")");
  const std::string before = Dump(r.db, "MainTable");
  // The new keys, 1001 to 1040, overlap none of the old ones, so a row left behind or lost shows
  // in the dump.
  const std::int64_t import = Write(r.db, [](SQLite::Database &db, Recorder &recorder) {
    recorder.replacing(*data::schema::find("MainTable"));
    db.exec("DELETE FROM MainTable");
    for (int i = 1; i <= 40; ++i)
      db.exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (" + std::to_string(1000 + i) +
              ", '新')");
  });
  const std::string after = Dump(r.db, "MainTable");
  const std::int64_t undo = Undo(r.db, import);
  EXPECT_EQ(Dump(r.db, "MainTable"), before);
  Undo(r.db, undo);
  EXPECT_EQ(Dump(r.db, "MainTable"), after);
}

TEST(History, UndoOfADeleteGivesTheRowsTheirOwnKeysAndEveryFieldNullIncluded) {
  Register r;
  const std::string before = Dump(r.db, "MainTable");
  const std::int64_t id = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("DELETE FROM MainTable WHERE UUID IN (1, 2)");
  });
  // A later add gets a key of its own, never a deleted one's.
  Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("INSERT INTO MainTable (设备类型) VALUES ('新')");
  });
  // The add came later but touched another row, so it does not stand in the way of this undo.
  Undo(r.db, id);
  // Row 3 was still there, so the add took key 4 and sorts last; its seven unset fields are NULL.
  EXPECT_EQ(Dump(r.db, "MainTable"), before + "int:4|text:新|null|null|null|null|null|null|null\n");
  EXPECT_NE(Dump(r.db, "MainTable")
                .find("int:1|text:电脑|text:X1|text:2020|text:甲|text:100|"
                      "text:在用|text:科室|null"),
            std::string::npos);
}

TEST(History, UndoRefusesNamingTheLaterOperationAndKeysAndChangesNothing) {
  Register r;
  // The edit covers rows 1 and 2, the later one row 2 alone. The undo must be refused as a whole,
  // row 1 included, but the message may name only the row in conflict.
  const std::int64_t edit = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("UPDATE MainTable SET 备注 = 'a' WHERE UUID IN (1, 2)");
  });
  const std::int64_t later = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("UPDATE MainTable SET 备注 = 'b' WHERE UUID = 2");
  });
  const std::string now = Dump(r.db, "MainTable");
  const std::int64_t operations = Count(r.db, "SELECT COUNT(*) FROM EquipReg_History");
  try {
    Undo(r.db, edit);
    FAIL() << "undo went through";
  } catch (const data::Error &e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("#" + std::to_string(later)), std::string::npos) << text;
    EXPECT_NE(text.find("编号 2"), std::string::npos) << text;
    EXPECT_EQ(text.find("编号 1"), std::string::npos) << text;
  }
  EXPECT_EQ(Dump(r.db, "MainTable"), now);
  // A refused undo throws out of Write before the commit, so it leaves no entry of its own.
  EXPECT_EQ(Count(r.db, "SELECT COUNT(*) FROM EquipReg_History"), operations);

  // Undo the later one first, then the first one goes back too; but not twice.
  Undo(r.db, later);
  // Row 2 was last written by the undo just made, which is newer than this edit. It must not count
  // as a conflict, or a chain of changes could never be undone step by step.
  Undo(r.db, edit);
  EXPECT_EQ(Count(r.db, "SELECT COUNT(*) FROM MainTable WHERE 备注 IN ('a', 'b')"), 0);
  EXPECT_THROW(Undo(r.db, edit), data::Error);

  // An import after an edit touched every row of the table.
  const std::int64_t edit2 = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("UPDATE MainTable SET 备注 = 'c' WHERE UUID = 3");
  });
  Write(r.db, [](SQLite::Database &db, Recorder &rec) {
    rec.replacing(*data::schema::find("MainTable"));
    db.exec("DELETE FROM MainTable");
    db.exec("INSERT INTO MainTable (UUID) VALUES (3)");
  });
  // Key 3 exists again after the import, but as a new row, so finding the key is not enough to
  // allow the undo.
  EXPECT_THROW(Undo(r.db, edit2), data::Error);
}

TEST(History, AChangeMadeOutsideTheServerIsAbsentAndItsRowsAreNotUndoneOverIt) {
  Register r;
  const std::int64_t edit = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("UPDATE MainTable SET 备注 = 'a' WHERE UUID = 1");
  });
  // Plain exec bypasses the recorder, so the history knows nothing of this change. The undo can
  // notice it only by comparing the stored row with what the edit left there, 'a'.
  r.db.db().exec("UPDATE MainTable SET 备注 = 'by another tool' WHERE UUID = 1");
  EXPECT_EQ(data::history::Page(r.db.db(), {}, 0, 10).size(), 1u);
  EXPECT_THROW(Undo(r.db, edit), data::Error);
  EXPECT_EQ(Count(r.db, "SELECT COUNT(*) FROM MainTable WHERE 备注 = 'by another tool'"), 1);
  EXPECT_THROW(Undo(r.db, 999), data::Error); // never was, or pruned

  // An import's undo checks the row count the import left; another tool's delete is refused
  // while the table's present content is already being read beside it.
  const std::int64_t import = Write(r.db, [](SQLite::Database &db, Recorder &recorder) {
    recorder.replacing(*data::schema::find("MainTable"));
    db.exec("DELETE FROM MainTable");
    db.exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (10, 'a'), (11, 'b')");
  });
  // The import left two rows and now there is one.
  r.db.db().exec("DELETE FROM MainTable WHERE UUID = 11");
  const std::string before = Dump(r.db, "MainTable");
  try {
    Undo(r.db, import);
    ADD_FAILURE() << "the undo over another tool's delete went through";
  } catch (const data::Error &e) {
    // Checks the reason as well as the refusal, since other failures also throw data::Error.
    EXPECT_NE(std::string(e.what()).find("已在本程序之外被修改"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Dump(r.db, "MainTable"), before);
}

TEST(History, ThePageOfSelectedRowsListsTheirOperationsAndTheImportsOfTheTable) {
  Register r;
  const std::int64_t one = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("UPDATE MainTable SET 备注 = 'x' WHERE UUID = 1");
  });
  Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("UPDATE MainTable SET 备注 = 'x' WHERE UUID = 2");
  });
  const std::int64_t dictionary = Write(r.db, [](SQLite::Database &db, Recorder &) {
    db.exec("INSERT INTO ZD_State (State) VALUES ('新')");
  });
  // Keeps the order of the entries, so the comparisons below check sorting as well as content.
  auto ids = [](const std::vector<data::history::Entry> &entries) {
    std::vector<std::int64_t> out;
    for (const auto &e : entries)
      out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(data::history::Page(r.db.db(), {"MainTable", {1}}, 0, 10)),
            std::vector<std::int64_t>{one});
  // An empty key list asks for the whole table's operations.
  EXPECT_EQ(ids(data::history::Page(r.db.db(), {"ZD_State", {}}, 0, 10)),
            std::vector<std::int64_t>{dictionary});
  // Paged: newest first, the next page below the last number shown.
  auto first = data::history::Page(r.db.db(), {}, 0, 2);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, dictionary);
  // Three operations exist: the first page holds the third and second, and passing the second's
  // number returns those below it. A 0 in that place starts from the newest.
  EXPECT_EQ(ids(data::history::Page(r.db.db(), {}, first[1].id, 2)),
            std::vector<std::int64_t>{one});
}

TEST(History, AnOldDatabaseGetsTheHistoryTablesAtStartAndItsOwnTablesStayAsTheyWere) {
  TempFolder dir;
  {
    // Built with SQLite directly, so the file has no history tables, and closed at the end of the
    // block before the connection opens it.
    SQLite::Database old(dir.file(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE MainTable (UUID INTEGER PRIMARY KEY AUTOINCREMENT, 设备类型 TEXT, "
             "设备型号 TEXT, 购入日期 TEXT, 购入厂家 TEXT, 购入初值 TEXT, 设备状态 TEXT, 所属部门 "
             "TEXT, 备注 TEXT)");
    old.exec("INSERT INTO MainTable (设备类型) VALUES ('旧')");
  }
  SQLite::Database peek(dir.file());
  // The statement lives inside the lambda so that its read is over before db.open writes to the
  // file; an unfinished one would keep holding a shared lock.
  const std::string schemaBefore = [&] {
    SQLite::Statement s(peek, "SELECT sql FROM sqlite_master WHERE name = 'MainTable'");
    s.executeStep();
    return s.getColumn(0).getString();
  }();
  data::Process process;
  data::Connection db{process};
  db.open(dir.definition());
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('EquipReg_History', "
                      "'EquipReg_HistoryRow')"),
            2);
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM MainTable"), 1);
  SQLite::Statement s(db.db(), "SELECT sql FROM sqlite_master WHERE name = 'MainTable'");
  s.executeStep();
  // SQLite keeps the text of the CREATE statement, so a column added or changed by ALTER TABLE
  // would show here.
  EXPECT_EQ(s.getColumn(0).getString(), schemaBefore);
  // Recording does not rest on triggers stored in the file, which is why another tool's writes go
  // unrecorded.
  EXPECT_EQ(Count(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 0);
}

TEST(History, PruningRemovesOnlyOperationsPastTheKeptDaysInSmallBatches) {
  Register r;
  for (int i = 0; i < 5; ++i)
    Write(r.db, [&](SQLite::Database &db, Recorder &) {
      // Each pass writes a different value, so each is a real edit with one history row, numbered
      // 1 to 5.
      db.exec("UPDATE MainTable SET 备注 = '" + std::to_string(i) + "' WHERE UUID = 1");
    });
  // The three oldest are 100 days old.
  r.db.db().exec("UPDATE EquipReg_History SET at = at - 100 * 86400 WHERE id <= 3");
  const auto now = std::chrono::system_clock::now();
  int batches = 0;
  // A return of 0 ends the loop. With a limit of 2, the three old operations need at least two
  // batches.
  while (data::history::PruneBatch(r.db.db(), now, 2) > 0)
    ++batches;
  EXPECT_GE(batches, 2);
  EXPECT_EQ(Count(r.db, "SELECT COUNT(*) FROM EquipReg_History"), 2);
  EXPECT_EQ(Count(r.db, "SELECT MIN(id) FROM EquipReg_History"), 4);
  EXPECT_EQ(Count(r.db, "SELECT COUNT(*) FROM EquipReg_HistoryRow"), 2);
  // The op column holds the operation's number; rows left without their operation would be counted
  // here.
  EXPECT_EQ(Count(r.db, "SELECT COUNT(*) FROM EquipReg_HistoryRow WHERE op < 4"), 0);
}

} // namespace

namespace {

TEST(Backup, WrittenOnlineIntoBackupKeepingTheNewestAndAFailureIsLoggedNotThrown) {
  Register r;
  std::vector<std::string> logged;
  // The log function is set for the whole process and refers to a local vector, so it is taken out
  // again at the end of the test.
  data::backup::SetLog([&](const std::string &, const std::string &line) { logged.push_back(line); });
  // Three backups with two to keep: the first must be gone afterwards. A non-empty result means
  // the backup was made.
  for (int i = 0; i < 3; ++i)
    ASSERT_FALSE(data::backup::Take(r.db, "import", 2).empty());
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(r.dir.path() / "backup"))
    files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u);
  for (const auto &file : files) {
    EXPECT_EQ(file.filename().string().rfind("test1-import-", 0), 0u) << file;
    // Opened as a database in its own right: the copy must be complete without the original and
    // hold the three seeded rows.
    SQLite::Database copy(file.string());
    SQLite::Statement read(copy, "SELECT COUNT(*) FROM MainTable");
    read.executeStep();
    EXPECT_EQ(read.getColumn(0).getInt(), 3);
  }

  // One a day: the second write of the day takes none.
  data::backup::ForgetDay();
  data::backup::DailyIfDue(r.db);
  data::backup::DailyIfDue(r.db);
  // The daily backup may still be running when the call returns, so the file is looked for only
  // after this wait.
  r.process.waitForBackups(); // as a stopping server does
  data::backup::ForgetDay();  // a restarted server finds today's file
  data::backup::DailyIfDue(r.db);
  r.process.waitForBackups();
  int daily = 0;
  for (const auto &entry : std::filesystem::directory_iterator(r.dir.path() / "backup"))
    daily += entry.path().filename().string().find("-daily-") != std::string::npos;
  EXPECT_EQ(daily, 1);

  // No room for the folder: logged, nothing thrown, the register untouched.
  std::filesystem::remove_all(r.dir.path() / "backup");
  // A plain file under the folder's name makes it impossible to create the folder.
  std::ofstream(r.dir.path() / "backup") << "not a folder";
  logged.clear();
  EXPECT_TRUE(data::backup::Take(r.db, "import", 2).empty());
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("failed"), std::string::npos);
  data::backup::SetLog(nullptr);
  data::backup::ForgetDay();
}

} // namespace
