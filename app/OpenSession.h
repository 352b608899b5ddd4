#pragma once

#include "data/Process.h"
#include "ui/About.h"
#include "web/session/Session.h"

#include <filesystem>

namespace app {

// Gives a new session what the application puts in every session: its module (with the session's
// own database connection) and the main form on that connection, created and shown. startFolder is
// where imported files are kept; about holds the office's about page. Call with the session
// current, as the server does on admission. The connection belongs to process, which must outlive
// the session.
void OpenSession(web::Session &session, data::Process &process,
                 const std::filesystem::path &startFolder, const ui::AboutTexts &about = {});

} // namespace app
