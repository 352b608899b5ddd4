// Writes of one process wait their turn instead of failing on each other's locks; stopping ends
// running work; a database file removed or replaced under the server takes no more writes; a write
// is all or nothing.

#include "data/WriteScope.h"
#include "data/Query.h"
#include "data/Statements.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Sessions {
  TempFolder dir;
  data::Process process;
  data::Connection a{process}, b{process}, c{process}, d{process};
  Sessions() {
    for (data::Connection *connection : {&a, &b, &c, &d})
      connection->open(dir.definition());
  }
  std::int64_t count(data::Connection &on) {
    data::Query q;
    q.setConnection(&on);
    q.open("SELECT COUNT(*) FROM ZD_Item");
    return q.asInteger("COUNT(*)");
  }
};

void Insert(data::Connection &on, const std::string &name) {
  data::Query q;
  q.setConnection(&on);
  q.execSQL("INSERT INTO ZD_Item (ItemName) VALUES (?)", {name});
}

void AddEquipment(data::Connection &on, int count) {
  data::Query q;
  q.setConnection(&on);
  for (int i = 0; i < count; ++i) {
    const auto statement = data::sql::insertEquipment({"电脑", "X" + std::to_string(i)});
    q.execSQL(statement.text, statement.params);
  }
}

// A long write (an import holding its transaction past the 5 s busy time-out) made every other
// session's add fail with "database is locked", and a delete of selected rows, which took no turn,
// failed so even after the others were fixed. Now each kind of write waits and then succeeds.
TEST(WriteTurn, AnotherSessionsLongWriteDelaysAnAddInsteadOfFailingIt) {
  Sessions s;
  AddEquipment(s.a, 4);
  data::Query edited, deleted, selected;
  for (auto [query, connection] : {std::pair{&edited, &s.b}, {&deleted, &s.c}, {&selected, &s.d}}) {
    query->setConnection(connection);
    query->open(data::sql::A6);
  }
  std::promise<void> holding;
  std::thread longWrite([&] {
    data::WriteScope import(s.a, {data::OperationKind::Import, "ZD_Item", {}});
    import.db().exec("INSERT INTO ZD_Item (ItemName) VALUES ('import')");
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(data::Connection::kBusyTimeoutMs) +
                                500ms);
    import.commit();
  });
  holding.get_future().wait();
  auto edit = std::async(std::launch::async, [&] {
    edited.setRecNo(0);
    edited.edit();
    edited.setField("设备型号", "改过");
    edited.post();
  });
  auto deleteOne = std::async(std::launch::async, [&] {
    deleted.setRecNo(1);
    deleted.deleteCurrent();
  });
  auto deleteSelected = std::async(std::launch::async, [&] { selected.deleteRows({2, 3}); });
  EXPECT_NO_THROW(Insert(s.b, "add"));
  EXPECT_NO_THROW(edit.get());
  EXPECT_NO_THROW(deleteOne.get());
  EXPECT_NO_THROW(deleteSelected.get());
  longWrite.join();
  EXPECT_EQ(s.count(s.b), 2);
  SQLite::Statement left(s.b.db(), "SELECT group_concat(设备型号) FROM MainTable");
  ASSERT_TRUE(left.executeStep());
  EXPECT_EQ(left.getColumn(0).getString(), "改过");
}

TEST(WriteTurn, PastTheWaitLimitTheUserIsToldAndNothingIsWritten) {
  Sessions s;
  s.process.setWriteWaitLimit(200ms);
  std::promise<void> holding, done;
  std::thread longWrite([&] {
    data::WriteScope write(s.a, {});
    holding.set_value();
    done.get_future().wait();
  });
  holding.get_future().wait();
  try {
    Insert(s.b, "add");
    ADD_FAILURE() << "no error";
  } catch (const data::Error &e) {
    EXPECT_NE(std::string(e.what()).find("其他会话的写入"), std::string::npos) << e.what();
  }
  done.set_value();
  longWrite.join();
  EXPECT_EQ(s.count(s.b), 0);
  EXPECT_NO_THROW(Insert(s.b, "later")); // the turn came back
}

TEST(WriteTurn, StoppingInterruptsRunningStatementsAndRefusesWaitingWrites) {
  Sessions s;
  std::promise<void> holding;
  auto endless = std::async(std::launch::async, [&] {
    data::WriteScope write(s.a, {});
    holding.set_value();
    data::Query q;
    q.setConnection(&s.a);
    // Runs until interrupted.
    q.open("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
           "SELECT COUNT(*) FROM c");
  });
  holding.get_future().wait();
  auto waiting = std::async(std::launch::async, [&] { Insert(s.b, "waits"); });
  std::this_thread::sleep_for(100ms);
  s.process.stopAllWork();
  ASSERT_EQ(endless.wait_for(3s), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
  EXPECT_ANY_THROW(endless.get());
  EXPECT_THROW(waiting.get(), data::Error);
  EXPECT_THROW(Insert(s.b, "after the stop"), data::Error);
  EXPECT_EQ(s.count(s.b), 0);
}

// The file deleted under a running server: writes went to the unlinked file and were lost at the
// next start, and a new session started an empty register. A delete of selected rows even
// reported success.
TEST(WatchedFile, RemovedOrReplacedFileTakesNoWritesAndOpensNoNewSession) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    TempFolder dir;
    data::Process process;
    data::Connection open{process};
    open.open(dir.definition());
    Insert(open, "before");
    data::Query selected;
    selected.setConnection(&open);
    selected.open("SELECT * FROM ZD_Item");
    std::filesystem::remove(dir.file());
    if (replace) {
      data::Connection other{process};
      other.open(dir.definition("other.Sqlite3"));
      other.close();
      std::filesystem::rename(dir.file("other.Sqlite3"), dir.file());
    }
    const std::pair<const char *, std::function<void()>> writes[] = {
        {"add", [&] { Insert(open, "after"); }},
        {"delete selected rows", [&] { selected.deleteRows({0}); }},
    };
    for (const auto &[name, write] : writes) {
      SCOPED_TRACE(name);
      try {
        write();
        ADD_FAILURE() << "the write was taken";
      } catch (const data::Error &e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("已被删除或替换"), std::string::npos) << message;
        EXPECT_EQ(message.find(dir.path().string()), std::string::npos) << "no server path";
      }
    }
    EXPECT_EQ(selected.recordCount(), 1) << "the refused delete left the row shown";
    data::Connection newSession{process};
    EXPECT_THROW(newSession.open(dir.definition()), data::Error);
    // Once no session holds the old file, the path is a fresh start again.
    open.close();
    EXPECT_NO_THROW(newSession.open(dir.definition()));
  }
}

// A write is kept whole or not at all: a scope left without its commit, or by an error, leaves
// nothing; a query's write inside a larger one becomes part of it and waits for its commit.
TEST(WriteScope, CommitsWholeOrRollsBackAndJoinsTheWriteAlreadyRunning) {
  Sessions s;
  {
    data::WriteScope write(s.a, {data::OperationKind::Add, "ZD_Item", {}});
    Insert(s.a, "joined");
    EXPECT_EQ(write.operation().kind, data::OperationKind::Add);
    EXPECT_EQ(s.count(s.b), 0) << "committed before the outer write";
  }
  EXPECT_EQ(s.count(s.b), 0) << "left without commit";
  try {
    data::WriteScope write(s.a, {});
    Insert(s.a, "first");
    write.db().exec("INSERT INTO ZD_Item (ID, ItemName) VALUES (1, 'same key')");
    write.commit();
    ADD_FAILURE() << "no error";
  } catch (const SQLite::Exception &) {
  }
  EXPECT_EQ(s.count(s.b), 0) << "an error kept part of the write";
  {
    data::WriteScope write(s.a, {data::OperationKind::Add, "ZD_Item", {}});
    data::Query q;
    q.setConnection(&s.a);
    q.execSQL({data::OperationKind::Add, "ZD_Item", {}},
              "INSERT INTO ZD_Item (ItemName) VALUES ('a')");
    q.execSQL({data::OperationKind::Add, "ZD_Item", {}},
              "INSERT INTO ZD_Item (ItemName) VALUES ('b')");
    EXPECT_EQ(write.operation().keys.size(), 2u) << "the joined writes' keys are the outer write's";
    write.commit();
    EXPECT_THROW(write.commit(), data::Error);
  }
  EXPECT_EQ(s.count(s.b), 2);
}

} // namespace
