// The server module's command line, and the application served in-process with its real settings:
// the session limit and the terminate page that an idle session's browser gets.

#include "app/ServerModule.h"
#include "support/RunningServer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(PortArgument, SlashArgumentsAsTheCommandLineGivesThem) {
  struct Case {
    Args args;
    int port;
    const char *why;
  };
  const Case cases[] = {
      {{}, 8077, "no argument keeps the default"},
      {{"/port=9000"}, 9000, "the plain form"},
      {{"/PORT=9000"}, 9000, "the name is read in any letter case"},
      {{"/Port=9000"}, 9000, "mixed case"},
      {{"/port=abc"}, 8077, "not a number keeps the default"},
      {{"/port=0"}, 8077, "0 is no port and keeps the default"},
      {{"/port="}, 8077, "an empty value must not be read as 0 or crash"},
      {{"/port=9000abc"}, 8077, "trailing text makes it no number"},
      {{"/port=-9000"}, 8077, "a negative number is no port"},
      {{"/port=70000"}, 8077, "beyond the last port"},
      {{"/port=99999999999999999999"}, 8077, "overflow must not wrap into a port"},
      {{"port=9000"}, 8077, "without the slash it is not a setting"},
      {{"/port9000"}, 8077, "without the equals sign it is not a pair"},
      {{"/ports=9000"}, 8077, "another name"},
      {{"/"}, 8077, "a lone slash"},
      {{"/x=1", "/port=9000"}, 9000, "other pairs are skipped"},
      {{"/port=9000", "/port=abc"}, 9000, "a bad later value does not undo a good one"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(app::PortFromSlashArguments(c.args, 8077), c.port) << c.why;
}

TEST(PortArgument, ServerModuleOptions) {
  struct Case {
    Args args;
    int port;
    bool help;
  };
  const Case accepted[] = {
      {{}, 8077, false},
      {{"/PORT=9000"}, 9000, false},
      {{"--port", "9001"}, 9001, false},
      {{"--port=9002"}, 9002, false},
      {{"/port=9000", "--port", "9003"}, 9003, false},
      {{"--port", "9003", "/port=9000"}, 9003, false},
      {{"/nosuchsetting=1"}, 8077, false},
      {{"--help"}, 8077, true},
      {{"-h"}, 8077, true},
  };
  for (const Case &c : accepted) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    app::TUniServerModule module(c.args);
    EXPECT_EQ(module.port(), c.port);
    EXPECT_EQ(module.helpRequested(), c.help);
    data::Process process;
    EXPECT_EQ(module.serverSettings(process).port, c.port);
  }

  // A bad option stops the start, naming what was wrong, instead of serving on a port nobody asked
  // for.
  const std::pair<Args, const char *> refused[] = {
      {{"--port"}, "--port"},
      {{"--port", "abc"}, "abc"},
      {{"--port", "0"}, "0"},
      {{"--port=70000"}, "70000"},
      {{"--bogus"}, "--bogus"},
      {{"9000"}, "9000"},
      {{"--start-folder"}, "--start-folder"},
      {{"--start-folder", "/no/such/folder"}, "/no/such/folder"},
      {{"--start-folder="}, "--start-folder"},
  };
  for (const auto &[args, named] : refused) {
    SCOPED_TRACE(::testing::PrintToString(args));
    try {
      app::TUniServerModule module(args);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument &e) {
      EXPECT_NE(std::string(e.what()).find(named), std::string::npos) << e.what();
    }
  }
}

TEST(ServerModuleOptions, StartFolderAndVersion) {
  const fs::path folder = fs::temp_directory_path();
  app::TUniServerModule module({"--start-folder", (folder / "." / "").string()});
  EXPECT_EQ(module.StartPath(), folder / "");
  EXPECT_EQ(module.tempFolder(), folder / "temp/");
  EXPECT_EQ(app::TUniServerModule({"--start-folder=" + folder.string()}).StartPath(), folder / "");
  EXPECT_EQ(app::TUniServerModule({}).StartPath(), app::ExecutableFolder());

  EXPECT_TRUE(app::TUniServerModule({"--version"}).versionRequested());
  EXPECT_TRUE(std::regex_match(app::TUniServerModule::Version(), std::regex("\\d+\\.\\d+\\.\\d+")));
}

// The application as main() serves it, but on a free port, in a folder of its own as the current
// folder (where each session's form creates the database); with the module's own session time-out
// unless a test gives one.
class AppServer {
public:
  explicit AppServer(std::optional<std::chrono::milliseconds> timeout = std::nullopt)
      : running_(settings(timeout)) {}

  web::Server &server() { return running_.server(); }
  httplib::Client client() { return running_.client(); }
  // The session id of a newly admitted page, or "" when refused.
  std::string open() { return running_.open(); }

private:
  web::ServerSettings settings(std::optional<std::chrono::milliseconds> timeout) {
    fs::create_directories(folder_.path() / "temp");
    web::ServerSettings s = app::TUniServerModule({}).serverSettings(process_);
    s.tempFolder = folder_.path() / "temp";
    if (timeout)
      s.sessionTimeout = *timeout;
    return s;
  }

  TempFolder folder_;
  CurrentFolder current_{folder_.path()};
  data::Process process_;
  RunningServer running_;
};

TEST(AppServer, TheThirtyFirstSessionIsRefusedWithTheLimitAndTheCount) {
  AppServer app;
  std::vector<std::string> sessions;
  for (int i = 0; i < 30; ++i) {
    sessions.push_back(app.open());
    ASSERT_FALSE(sessions.back().empty()) << "session " << i + 1;
  }
  auto refused = app.client().Get("/", RunningServer::kPageLoad);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->body.find("Can not create more sessions: [Max= 30, Current= 30]"),
            std::string::npos)
      << refused->body;
  EXPECT_EQ(app.server().sessionCount(), 30);

  app.client().Post(("/s/" + sessions[7] + "/end").c_str(), "", "text/plain");
  EXPECT_FALSE(app.open().empty());
}

// The time-out is twenty times the pause between the requests, so that a busy machine that delays
// one of them does not end the session while it is in use.
TEST(AppServer, IdleSessionEndsAndItsPageGetsTheTerminatePage) {
  using namespace std::chrono;
  const milliseconds timeout(2000);
  AppServer app(timeout);
  std::string session = app.open();
  ASSERT_FALSE(session.empty());
  std::string event = "/s/" + session + "/event";

  // Requests keep a session alive well past the time-out.
  auto idleSince = steady_clock::now();
  for (auto until = steady_clock::now() + 3 * timeout; steady_clock::now() < until;) {
    auto res = app.client().Post(event.c_str(), R"({"event":{"type":"none"}})", "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << "ended while in use";
    idleSince = steady_clock::now();
    std::this_thread::sleep_for(timeout / 20);
  }

  while (app.server().sessionCount() > 0 && steady_clock::now() - idleSince < seconds(60))
    std::this_thread::sleep_for(milliseconds(10));
  ASSERT_EQ(app.server().sessionCount(), 0);
  // Not before its time: the session's last touch came a moment before the last answer arrived.
  EXPECT_GE(steady_clock::now() - idleSince, timeout / 2);

  const std::string terminatePage =
      "<html>\n"
      "<body bgcolor=\"#dfe8f6\">\n"
      "<p style=\"text-align:center;color:#0000A0\">会话已终止Web session terminated.</p>\n"
      "<p style=\"text-align:center;color:#A05050\"><a href=\"/\">重启Restart application</a></p>\n"
      "</body>\n"
      "</html>";
  auto page = app.client().Get(("/s/" + session + "/").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 410);
  EXPECT_EQ(page->body, terminatePage);
  auto answer =
      app.client().Post(event.c_str(), R"({"event":{"type":"none"}})", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 410);
  EXPECT_EQ(answer->body, terminatePage);

  // The page's link starts the application anew.
  EXPECT_FALSE(app.open().empty());
}

// The module's own time-out, which every other test replaces with a short one: ten minutes, so a
// page left alone for a while (a coffee break) still works, and a sweep does not end it sooner.
TEST(AppServer, TheModulesSessionTimeOutIsTenMinutes) {
  using namespace std::chrono;
  AppServer app;
  EXPECT_EQ(app.server().settings().sessionTimeout, minutes(10));
  std::string session = app.open();
  ASSERT_FALSE(session.empty());
  std::string event = "/s/" + session + "/event";
  ASSERT_TRUE(app.client().Post(event.c_str(), R"({"event":{"type":"init"}})", "application/json"));
  std::this_thread::sleep_for(seconds(3));
  app.server().sweep();
  EXPECT_EQ(app.server().sessionCount(), 1);
  auto res = app.client().Post(event.c_str(), R"({"event":{"type":"none"}})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

} // namespace
