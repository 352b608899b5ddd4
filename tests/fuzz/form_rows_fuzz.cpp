// Feeds arbitrary request bodies to the main form of one session, as form_event_fuzz does, but over
// a register that holds records and dictionary entries: selections, edits, deletes, undo and the
// dialogs they open only have something to work on then. When the fuzzer's deletes have emptied
// the register, another writer fills it again behind the session's back, as another session would.
// Every rejection must come back as an answer; a crash, a hang or a sanitizer report is a fault.

#include "app/OpenSession.h"
#include "data/Connection.h"
#include "ui/MainForm.h"
#include "tests/fuzz/SendEvent.h"
#include "web/http/Request.h"
#include "web/session/Session.h"

#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Thirty records over three types, states and departments; a remark with a comma and a quote.
void Fill(SQLite::Database &db) {
  db.exec("INSERT OR IGNORE INTO ZD_Item VALUES (1,'电脑'),(2,'打印机'),(3,'O''Brien \"笔记本\"')");
  db.exec("INSERT OR IGNORE INTO ZD_State VALUES (1,'在用'),(2,'维修'),(3,'报废')");
  db.exec("INSERT OR IGNORE INTO ZD_Org VALUES (1,'财务部'),(2,'技术部'),(3,'后勤,仓库')");
  static const char *types[] = {"电脑", "打印机", "O'Brien \"笔记本\""};
  static const char *states[] = {"在用", "维修", "报废"};
  static const char *orgs[] = {"财务部", "技术部", "后勤,仓库"};
  SQLite::Statement insert(db, "INSERT OR IGNORE INTO MainTable VALUES (?,?,?,?,?,?,?,?,?)");
  for (int key = 1; key <= 30; ++key) {
    insert.reset();
    insert.bind(1, key);
    insert.bind(2, types[key % 3]);
    insert.bind(3, "型号-" + std::to_string(key));
    insert.bind(4, std::to_string(2010 + key % 12) + "-0" + std::to_string(1 + key % 9) + "-15");
    insert.bind(5, key % 2 ? "联想" : "惠普");
    insert.bind(6, std::to_string(key * 137 % 9000));
    insert.bind(7, states[key / 3 % 3]);
    insert.bind(8, orgs[key / 9 % 3]);
    if (key % 4 == 0)
      insert.bind(9, "备注 \"" + std::to_string(key) + "\", 见附件");
    else
      insert.bind(9);
    insert.exec();
  }
}

// The process object is declared first, so that it outlives the session's connection and the
// other writer whenever the fixture is destroyed at exit.
struct Fixture {
  data::Process process;
  std::unique_ptr<web::Session> session;
  data::Connection other{process}; // the writer that fills the register again

  Fixture() {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("equipreg-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    other.open(ui::kConnectionDefinition);
    Fill(other.db());
    session = std::make_unique<web::Session>("0123456789abcdef0123456789abcdef");
    web::Session::Scope scope(*session);
    app::OpenSession(*session, process, folder);
  }

  void refillWhenEmpty() {
    if (other.db().execAndGet("SELECT count(*) FROM MainTable").getInt() < 10)
      Fill(other.db());
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Fixture fixture; // one session for the whole run, as a long-lived browser page has
  static unsigned runs = 0;
  if (++runs % 64 == 0)
    fixture.refillWhenEmpty();
  SendEvent(*fixture.session, data, size);
  return 0;
}
