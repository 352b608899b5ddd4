// Feeds arbitrary request bodies to the main form of one session over a real database file, as the
// event route does: the body parser's limits first, then the session's handling. Every rejection
// must come back as an answer with an error; a crash, a hang or a sanitizer report is a fault.

#include "app/OpenSession.h"
#include "tests/fuzz/SendEvent.h"
#include "web/http/Request.h"
#include "web/session/Session.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The process object is a member declared before the session, so that it outlives the session's
// connection whenever the fixture is destroyed at exit.
struct Fixture {
  data::Process process;
  std::unique_ptr<web::Session> session;

  Fixture() {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("equipreg-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::current_path(folder);
    session = std::make_unique<web::Session>("0123456789abcdef0123456789abcdef");
    web::Session::Scope scope(*session);
    app::OpenSession(*session, process, folder);
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Fixture fixture; // one session for the whole run, as a long-lived browser page has
  SendEvent(*fixture.session, data, size);
  return 0;
}
