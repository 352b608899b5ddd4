#pragma once

// A main form as a session has it, without a browser: its own temp folder as the current folder
// (where the database file lies) with a start folder inside it, and a session opened as the server
// opens one. Tests call handlers directly, or send protocol requests through form().handle().

#include "app/OpenSession.h"
#include "ui/MainForm.h"
#include "web/Session.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

class FormFixture : public ::testing::Test {
protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    previous_ = fs::current_path();
    folder_ = fs::temp_directory_path() /
              ("equipreg-ui-" + std::to_string(std::random_device{}()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_ / "start");
    fs::current_path(folder_);
    session_ = std::make_unique<web::Session>("0123456789abcdef0123456789abcdef");
    scope_ = std::make_unique<web::Session::Scope>(*session_);
    app::OpenSession(*session_, startFolder());
    form_ = &static_cast<ui::TMainForm &>(session_->form());
    db_ = std::make_unique<SQLite::Database>("test1.Sqlite3", SQLite::OPEN_READWRITE);
    db_->exec("PRAGMA busy_timeout=5000");
  }

  void TearDown() override {
    db_.reset();
    scope_.reset();
    session_.reset();
    std::filesystem::current_path(previous_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  ui::TMainForm &form() { return *form_; }
  // A second connection on the same file, to arrange fixtures and check what was stored.
  SQLite::Database &db() { return *db_; }
  const std::filesystem::path &folder() const { return folder_; }
  // Where the server would run from: imported files are kept there.
  std::filesystem::path startFolder() const { return folder_ / "start" / ""; }

  // Sends one protocol request as the browser would and returns the parsed answer's "main" part.
  nlohmann::json send(const nlohmann::json &request) {
    std::string answer = form_->handle(request);
    return nlohmann::json::parse(answer)["main"];
  }

private:
  std::filesystem::path previous_, folder_;
  std::unique_ptr<web::Session> session_;
  std::unique_ptr<web::Session::Scope> scope_;
  ui::TMainForm *form_ = nullptr;
  std::unique_ptr<SQLite::Database> db_;
};
