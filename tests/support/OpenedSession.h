#pragma once

#include "app/OpenSession.h"
#include "ui/MainForm.h"
#include "web/session/Session.h"

#include <filesystem>
#include <memory>
#include <string>

// A session opened as the server opens one (its module, its connection, its main form), without a
// browser. The database file is opened in the current folder, on a connection of process, which
// must outlive the session; about holds the office's about page.
class OpenedSession {
public:
  OpenedSession(const std::string &id, data::Process &process,
                const std::filesystem::path &startFolder, const ui::AboutTexts &about = {})
      : session_(std::make_unique<web::Session>(id)) {
    web::Session::Scope scope(*session_);
    app::OpenSession(*session_, process, startFolder, about);
  }

  web::Session &session() { return *session_; }
  ui::TMainForm &form() { return static_cast<ui::TMainForm &>(session_->form()); }

private:
  std::unique_ptr<web::Session> session_;
};
