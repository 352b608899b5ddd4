#include "data/Checkpoints.h"
#include "data/Connection.h"
#include "data/Query.h"
#include "data/Schema.h"
#include "data/WriteScope.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> columnsOf(SQLite::Database &db, const std::string &table) {
  SQLite::Statement info(db, "SELECT name FROM pragma_table_info(?) ORDER BY cid");
  info.bind(1, table);
  std::vector<std::string> names;
  while (info.executeStep())
    names.push_back(info.getColumn(0).getString());
  return names;
}

TEST(Connection, FreshFolderGetsTheFourTablesInColumnOrder) {
  TempFolder dir;
  data::Process process;
  data::Connection connection{process};
  connection.open(dir.definition());
  ASSERT_TRUE(std::filesystem::exists(dir.file()));

  const std::vector<std::vector<std::string>> expected{
      {"MainTable", "UUID", "设备类型", "设备型号", "购入日期", "购入厂家", "购入初值", "设备状态",
       "所属部门", "备注"},
      {"ZD_Item", "ID", "ItemName"},
      {"ZD_State", "ID", "State"},
      {"ZD_Org", "ID", "Organize"},
  };
  for (const auto &table : expected) {
    std::vector<std::string> columns(table.begin() + 1, table.end());
    EXPECT_EQ(columnsOf(connection.db(), table[0]), columns) << table[0];
  }
  EXPECT_EQ(connection.db().execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(connection.db().execAndGet("PRAGMA foreign_keys").getInt(), 1);
  EXPECT_EQ(connection.db().execAndGet("PRAGMA synchronous").getInt(), 1); // NORMAL
}

TEST(Connection, ReopeningKeepsExistingTablesAndRows) {
  TempFolder dir;
  data::Process process;
  {
    data::Connection connection{process};
    connection.open(dir.definition());
    connection.db().exec("INSERT INTO ZD_Item (ItemName) VALUES ('电脑')");
  }
  data::Connection connection{process};
  connection.open(dir.definition());
  EXPECT_EQ(connection.db().execAndGet("SELECT count(*) FROM ZD_Item").getInt(), 1);
}

TEST(Connection, RelativeFileLiesInCurrentFolder) {
  TempFolder dir;
  data::Process process;
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    data::Connection connection{process};
    connection.open("driverid=sqlite; DATABASE=relative.Sqlite3;");
    EXPECT_TRUE(connection.connected());
  }
  std::filesystem::current_path(previous);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "relative.Sqlite3"));
}

TEST(Connection, MalformedDefinitionsAreRejected) {
  TempFolder dir;
  data::Process process;
  const std::string file = dir.file();
  const std::vector<std::string> bad{
      "",
      "Database=" + file,                // no driver
      "DriverID=SQLite",                 // no file
      "DriverID=SQLite;Database=",       // empty file
      "DriverID=MySQL;Database=" + file, // other driver
      "DriverID=SQLite;Database" + file, // no '='
      "DriverID=SQLite;Database=" + file + ";Colour=red",
      "DriverID=SQLite;DriverID=SQLite;Database=" + file,
  };
  for (const auto &definition : bad) {
    data::Connection connection{process};
    EXPECT_THROW(connection.open(definition), data::Error) << definition;
    EXPECT_FALSE(connection.connected()) << definition;
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(Connection, ClosedConnectionRefusesDb) {
  TempFolder dir;
  data::Process process;
  data::Connection connection{process};
  EXPECT_THROW(connection.db(), data::Error);
  connection.open(dir.definition());
  EXPECT_NO_THROW(connection.db());
  connection.close();
  EXPECT_FALSE(connection.connected());
  EXPECT_THROW(connection.db(), data::Error);
}

// Two sessions on one file: each write must wait for or follow the other, never fail with "locked",
// and each must see the other's committed rows.
TEST(Connection, TwoSessionsWriteAndReadInTurn) {
  TempFolder dir;
  data::Process process;
  data::Connection a{process}, b{process};
  a.open(dir.definition());
  b.open(dir.definition());
  data::Query qa, qb;
  qa.setConnection(&a);
  qb.setConnection(&b);

  for (int i = 0; i < 20; ++i) {
    data::Query &writer = i % 2 ? qa : qb;
    data::Query &reader = i % 2 ? qb : qa;
    ASSERT_NO_THROW(writer.execSQL("INSERT INTO ZD_Org (Organize) VALUES (?)",
                                   {std::string("部门") + std::to_string(i)}));
    reader.open("SELECT ID, Organize FROM ZD_Org ORDER BY ID");
    ASSERT_EQ(reader.recordCount(), i + 1);
    reader.last();
    EXPECT_EQ(reader.asString("Organize"), "部门" + std::to_string(i));
  }

  // An open result holds no lock: the other session can still change the rows it shows. A post
  // on a row changed meanwhile writes nothing and shows the row as stored; posted again on what it
  // now shows, it goes through.
  qa.open("SELECT ID, Organize FROM ZD_Org ORDER BY ID");
  qb.open("SELECT ID, Organize FROM ZD_Org ORDER BY ID");
  qa.edit();
  qa.setField("Organize", "甲");
  ASSERT_NO_THROW(qa.post());
  qb.edit();
  qb.setField("Organize", "乙");
  EXPECT_THROW(qb.post(), data::RecordChanged);
  qb.cancel();
  EXPECT_EQ(qb.asString("Organize"), "甲");
  qb.edit();
  qb.setField("Organize", "乙");
  ASSERT_NO_THROW(qb.post());
  qa.open("SELECT Organize FROM ZD_Org WHERE ID = 1");
  EXPECT_EQ(qa.asString("Organize"), "乙");
}

} // namespace

namespace {

// Without the busy time-out, one of two sessions writing at the same moment fails at once.
TEST(Connection, ConcurrentWritersWaitForEachOther) {
  TempFolder dir;
  data::Process process;
  constexpr int kRows = 100;
  auto writer = [&](const std::string &name) {
    data::Connection connection{process};
    connection.open(dir.definition());
    data::Query query;
    query.setConnection(&connection);
    for (int i = 0; i < kRows; ++i) {
      query.execSQL("INSERT INTO ZD_Item (ItemName) VALUES (?)", {name});
      query.open("SELECT count(*) AS n FROM ZD_Item");
    }
  };
  {
    data::Connection setup{process}; // creates the file once so both threads find the tables
    setup.open(dir.definition());
  }
  std::exception_ptr failure;
  std::mutex mutex;
  auto guarded = [&](const std::string &name) {
    try {
      writer(name);
    } catch (...) {
      std::lock_guard lock(mutex);
      failure = std::current_exception();
    }
  };
  std::thread first(guarded, "a"), second(guarded, "b");
  first.join();
  second.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception &error) {
      FAIL() << error.what();
    }
  }
  data::Connection check{process};
  check.open(dir.definition());
  EXPECT_EQ(check.db().execAndGet("SELECT count(*) FROM ZD_Item").getInt(), 2 * kRows);
}

} // namespace

// A commit that leaves the log past the checkpoint line does not copy it back itself; the process
// does, on a thread of its own, while the connection stays open and nothing else is written.
// Without it the log would only be copied back when the last connection closes.
TEST(Connection, ALargeCommitIsCopiedBackIntoTheFileWhileTheConnectionStaysOpen) {
  TempFolder dir;
  data::Process process;
  data::Connection db(process);
  db.open(dir.definition());
  const std::filesystem::path file = dir.path() / "test1.Sqlite3";
  const auto before = std::filesystem::file_size(file);
  {
    data::WriteScope write(db, {data::OperationKind::Add, "MainTable", {}});
    SQLite::Statement insert(write.db(), "INSERT INTO MainTable (备注) VALUES (?)");
    const std::string text(4000, 'x'); // one page each: far past the line in one commit
    for (int i = 0; i < 2 * data::checkpoints::kPages; ++i) {
      insert.bind(1, text);
      insert.exec();
      insert.reset();
    }
    write.commit();
  }
  bool copied = false;
  for (int i = 0; i < 600 && !copied; ++i) { // bounded: a minute
    copied = std::filesystem::file_size(file) > before + 4000 * data::checkpoints::kPages;
    if (!copied)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(copied) << "the file is still " << std::filesystem::file_size(file) << " bytes";
  SQLite::Statement count(db.db(), "SELECT COUNT(*) FROM MainTable");
  count.executeStep();
  EXPECT_EQ(count.getColumn(0).getInt(), 2 * data::checkpoints::kPages);
}
