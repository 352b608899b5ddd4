#pragma once

#include "app/OpenSession.h"
#include "support/RunningServer.h"
#include "support/TempFolder.h"
#include "ui/MainForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

// The application's server in the test's own folder: the current folder (where the database file
// lies), a start folder and a temp folder inside it. Each session is opened as the server opens
// one, with the test's start folder.
class AppInFolder {
public:
  AppInFolder() : running_(settings()) {}

  const std::filesystem::path &folder() const { return folder_.path(); }
  std::filesystem::path startFolder() const { return folder_.path() / "start" / ""; }
  RunningServer &running() { return running_; }

  // A new browser session that has asked for its page; its id.
  std::string open() {
    std::string id = running_.open();
    EXPECT_FALSE(id.empty()) << "not admitted";
    running_.event(id, R"({"event":{"type":"init"}})");
    return id;
  }

  // Runs f on a session's form between requests, under the session's lock as a request would.
  template <class F> void withForm(const std::string &id, F f) {
    web::Session *session;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      session = sessions_.at(id);
    }
    web::Session::Request request(*session);
    f(static_cast<ui::TMainForm &>(session->form()));
  }

private:
  web::ServerSettings settings() {
    std::filesystem::create_directories(startFolder());
    std::filesystem::create_directories(folder() / "temp");
    web::ServerSettings s;
    s.tempFolder = folder() / "temp";
    s.openSession = [this](web::Session &session) {
      app::OpenSession(session, process_, startFolder());
      std::lock_guard<std::mutex> lock(mutex_);
      sessions_[session.id()] = &session;
    };
    return s;
  }

  TempFolder folder_;
  CurrentFolder current_{folder_.path()};
  std::mutex mutex_;
  std::map<std::string, web::Session *> sessions_;
  data::Process process_; // outlives the server's sessions
  RunningServer running_;
};
