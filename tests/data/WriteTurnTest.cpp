// Writes of one process wait their turn instead of failing on each other's locks; stopping ends
// running work; a database file removed or replaced under the server takes no more writes.

#include "data/WriteTurn.h"
#include "data/Query.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Sessions {
  TempFolder dir;
  data::Connection a, b;
  Sessions() {
    a.open(dir.definition());
    b.open(dir.definition());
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

// A long write (an import holding its transaction past the 5 s busy time-out) made every other
// session's add fail with "database is locked"; now the add waits and then succeeds.
TEST(WriteTurn, AnotherSessionsLongWriteDelaysAnAddInsteadOfFailingIt) {
  Sessions s;
  std::promise<void> holding;
  std::thread longWrite([&] {
    data::WriteTurn turn(s.a);
    SQLite::Transaction transaction(s.a.db(), SQLite::TransactionBehavior::IMMEDIATE);
    s.a.db().exec("INSERT INTO ZD_Item (ItemName) VALUES ('import')");
    holding.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(data::Connection::kBusyTimeoutMs) +
                                500ms);
    transaction.commit();
  });
  holding.get_future().wait();
  EXPECT_NO_THROW(Insert(s.b, "add"));
  longWrite.join();
  EXPECT_EQ(s.count(s.b), 2);
}

TEST(WriteTurn, PastTheWaitLimitTheUserIsToldAndNothingIsWritten) {
  Sessions s;
  const auto limit = data::WriteTurn::waitLimit();
  data::WriteTurn::setWaitLimit(200ms);
  std::promise<void> holding, done;
  std::thread longWrite([&] {
    data::WriteTurn turn(s.a);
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
  data::WriteTurn::setWaitLimit(limit);
  EXPECT_EQ(s.count(s.b), 0);
  EXPECT_NO_THROW(Insert(s.b, "later")); // the turn came back
}

TEST(WriteTurn, StoppingInterruptsRunningStatementsAndRefusesWaitingWrites) {
  Sessions s;
  std::promise<void> holding;
  auto endless = std::async(std::launch::async, [&] {
    data::WriteTurn turn(s.a);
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
  data::StopAllWork();
  ASSERT_EQ(endless.wait_for(3s), std::future_status::ready);
  ASSERT_EQ(waiting.wait_for(3s), std::future_status::ready);
  EXPECT_ANY_THROW(endless.get());
  EXPECT_THROW(waiting.get(), data::Error);
  EXPECT_THROW(Insert(s.b, "after the stop"), data::Error);
  data::ResetStop();
  EXPECT_EQ(s.count(s.b), 0);
}

// The file deleted under a running server: writes went to the unlinked file and were lost at the
// next start, and a new session started an empty register.
TEST(WatchedFile, RemovedOrReplacedFileTakesNoWritesAndOpensNoNewSession) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    TempFolder dir;
    data::Connection open;
    open.open(dir.definition());
    Insert(open, "before");
    std::filesystem::remove(dir.file());
    if (replace) {
      data::Connection other;
      other.open(dir.definition("other.Sqlite3"));
      other.close();
      std::filesystem::rename(dir.file("other.Sqlite3"), dir.file());
    }
    try {
      Insert(open, "after");
      ADD_FAILURE() << "the write was taken";
    } catch (const data::Error &e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("已被删除或替换"), std::string::npos) << message;
      EXPECT_EQ(message.find(dir.path().string()), std::string::npos) << "no server path";
    }
    data::Connection newSession;
    EXPECT_THROW(newSession.open(dir.definition()), data::Error);
    // Once no session holds the old file, the path is a fresh start again.
    open.close();
    EXPECT_NO_THROW(newSession.open(dir.definition()));
  }
}

} // namespace
