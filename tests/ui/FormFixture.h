#pragma once

// A main form as a session has it, without a browser: its own temp folder as the current folder
// (where the database file lies) with a start folder inside it, and a session opened as the server
// opens one, current for the test. Tests call handlers directly, or send protocol requests through
// form().handle() or session().handleEvent().

#include "support/OpenedSession.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

class FormFixture : public ::testing::Test {
protected:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    std::filesystem::create_directories(startFolder());
    current_ = std::make_unique<CurrentFolder>(folder_->path());
    opened_ = std::make_unique<OpenedSession>("0123456789abcdef0123456789abcdef", process_,
                                              startFolder());
    scope_ = std::make_unique<web::Session::Scope>(opened_->session());
    db_ = std::make_unique<SQLite::Database>("test1.Sqlite3", SQLite::OPEN_READWRITE);
    db_->exec("PRAGMA busy_timeout=5000");
  }

  void TearDown() override {
    db_.reset();
    scope_.reset();
    opened_.reset();
    process_.waitForBackups(); // copies of the register are written into the folder
    current_.reset();
    folder_.reset();
  }

  ui::TMainForm &form() { return opened_->form(); }
  web::Session &session() { return opened_->session(); }
  // A second connection on the same file, to arrange fixtures and check what was stored.
  SQLite::Database &db() { return *db_; }
  const std::filesystem::path &folder() const { return folder_->path(); }
  // Where the server would run from: imported files are kept there.
  std::filesystem::path startFolder() const { return folder_->path() / "start" / ""; }

  // Fills the three dictionaries with these names, each in the order given.
  void seedDictionaries(std::initializer_list<const char *> types,
                        std::initializer_list<const char *> states,
                        std::initializer_list<const char *> departments) {
    const std::pair<const char *, std::initializer_list<const char *>> tables[] = {
        {"INSERT INTO ZD_Item (ItemName) VALUES (?)", types},
        {"INSERT INTO ZD_State (State) VALUES (?)", states},
        {"INSERT INTO ZD_Org (Organize) VALUES (?)", departments}};
    for (const auto &[sql, names] : tables) {
      SQLite::Statement insert(db(), sql);
      for (const char *name : names) {
        insert.reset();
        insert.bind(1, name);
        insert.exec();
      }
    }
  }

  // Sends one protocol request as the browser would and returns the parsed answer's "main" part.
  nlohmann::json send(const nlohmann::json &request) {
    std::string answer = form().handle(request);
    return nlohmann::json::parse(answer)["main"];
  }

private:
  std::unique_ptr<TempFolder> folder_;
  std::unique_ptr<CurrentFolder> current_;
  data::Process process_;
  std::unique_ptr<OpenedSession> opened_;
  std::unique_ptr<web::Session::Scope> scope_;
  std::unique_ptr<SQLite::Database> db_;
};
