// The HTTP side of the web layer, driven through a real socket: admission, the Server header, the
// protocol's error answers and resent requests, the upload route and the temp folder. A tiny form
// stands in for the application's.

#include "web/http/Server.h"
#include "support/RunningServer.h"
#include "support/TempFolder.h"
#include "web/controls/Controls.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using web::json;

// An image that counts its clicks in the caption, a two-item list, an edit, an upload button that
// shows the file's name and text in the caption, and a label whose click changes the caption and
// then fails.
class TestForm : public web::Form {
public:
  TestForm() : web::Form("TestForm") {
    auto *picture = add<web::Image>(this, "Picture");
    picture->OnClick = [this](web::Control *) {
      setCaption("clicked " + std::to_string(++clicks_));
    };
    auto *list = add<web::ComboBox>(this, "List");
    list->addItem("a", 1);
    list->addItem("b", 2);
    add<web::Edit>(this, "Text");
    auto *upload = add<web::FileUploadButton>(this, "Upload", "upload");
    upload->OnCompleted = [this](web::Control *sender, const fs::path &stored) {
      std::ifstream in(stored, std::ios::binary);
      std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      setCaption(static_cast<web::FileUploadButton *>(sender)->FileName + ": " + content);
    };
    auto *slow = add<web::Label>(this, "Slow");
    slow->OnClick = [this](web::Control *) {
      if (Gate *gate = slowGate.load()) {
        gate->started.set_value();
        gate->release.wait();
      }
      setCaption("slept");
    };
    auto *exporter = add<web::Label>(this, "Export");
    exporter->OnClick = [this](web::Control *) {
      sendFile(std::string(300000, 'e'), "MainTable.CSV");
    };
    auto *fail = add<web::Label>(this, "Fail");
    fail->OnClick = [this](web::Control *) {
      setCaption("before the failure");
      throw std::runtime_error("no such table: ZD_Item");
    };
  }

  // Holds a click on Slow until the test lets it go; it tells when the click holds the session.
  struct Gate {
    std::promise<void> started;
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
  };
  static inline std::atomic<Gate *> slowGate{nullptr};

private:
  int clicks_ = 0;
};

// A test's folder with the server's temp folder in it.
struct TestFolder : TempFolder {
  TestFolder() { fs::create_directories(path() / "temp"); }
  // Server settings that serve this folder's temp folder.
  web::ServerSettings settings() const {
    web::ServerSettings s;
    s.tempFolder = path() / "temp";
    return s;
  }
};

// The server of the test form, with a terminate page of its own.
class TestServer : public RunningServer {
public:
  explicit TestServer(web::ServerSettings settings)
      : RunningServer(withTestForm(std::move(settings))) {}

private:
  static web::ServerSettings withTestForm(web::ServerSettings s) {
    s.terminateMessage = "ended";
    s.terminateTemplate = "<p>[###message###]</p><a href=\"[###url###]\">again</a>";
    if (!s.openSession)
      s.openSession = [](web::Session &session) { session.setForm(std::make_unique<TestForm>()); };
    return s;
  }
};

json Main(const httplib::Result &res) {
  return json::parse(res->body)["main"];
}

std::string Caption(const json &main) {
  for (const json &change : main["changes"])
    if (change["name"] == "TestForm" && change["props"].contains("caption"))
      return change["props"]["caption"];
  return "";
}

TEST(Admission, RefusesBeyondTheLimitAndAdmitsAgainWhenASessionEnds) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  settings.maxSessions = 3;
  TestServer running(settings);

  std::vector<std::string> sessions;
  for (int i = 0; i < 3; ++i)
    sessions.push_back(running.open());

  auto refused = running.client().Get("/", RunningServer::kPageLoad);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->status, 200);
  EXPECT_NE(refused->body.find("Can not create more sessions: [Max= 3, Current= 3]"),
            std::string::npos)
      << refused->body;
  EXPECT_EQ(running.server().sessionCount(), 3);

  // The sessions that exist are not affected by the refusal.
  auto answer = running.event(sessions[0], R"({"event":{"type":"click","control":"Picture"}})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(Caption(Main(answer)), "clicked 1");

  auto ended = running.client().Post(("/s/" + sessions[1] + "/end").c_str(), "", "text/plain");
  ASSERT_TRUE(ended);
  EXPECT_EQ(running.server().sessionCount(), 2);
  auto gone = running.event(sessions[1], R"({"event":{"type":"none"}})");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 410);

  std::string again = running.open();
  EXPECT_NE(again, sessions[1]);
  EXPECT_EQ(running.server().sessionCount(), 3);
}

// cpp-httplib adds no Server header of its own, and setting it per response would add a second one.
TEST(ServerHeader, AppearsExactlyOnceOnEveryKindOfResponse) {
  TestFolder folder;
  std::ofstream(folder.path() / "temp" / "note.txt") << "hello";
  web::ServerSettings settings = folder.settings();
  settings.maxSessions = 1;
  TestServer running(settings);
  std::string session = running.open();
  auto client = running.client();

  struct Case {
    const char *what;
    httplib::Result res;
    int status;
  };
  Case cases[] = {
      {"page of a session", client.Get(("/s/" + session + "/").c_str()), 200},
      {"asset", client.Get("/res/js/00-core.js"), 200},
      {"missing asset", client.Get("/res/js/none.js"), 404},
      {"no route", client.Get("/nowhere"), 404},
      {"temp file", client.Get("/temp/note.txt"), 200},
      {"event answer", running.event(session, R"({"event":{"type":"none"}})"), 200},
      {"ended session", running.event(std::string(32, 'a'), "{}"), 410},
      {"refused session", client.Get("/", RunningServer::kPageLoad), 503},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.res);
    EXPECT_EQ(c.res->status, c.status);
    EXPECT_EQ(c.res->get_header_value_count("Server"), 1u);
    EXPECT_EQ(c.res->get_header_value("Server"), "New Application");
  }
}

// Every one of these is something a browser of ours never sends; each gets an answer that carries a
// readable error, and the session goes on as if nothing had happened.
TEST(Protocol, MalformedOrUnknownEventsAnswerAnErrorAndTheSessionGoesOn) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  TestServer running(settings);
  std::string session = running.open();

  struct Case {
    const char *body;
    const char *error; // a part of the error text
  };
  const Case cases[] = {
      {"{not json", "not a valid JSON"},
      {"[1, 2]", "not a valid JSON"},
      {R"({"event":{"type":"click","control":"Nowhere"}})", "no control named Nowhere"},
      {R"({"event":{"type":"drag","control":"Picture"}})", "has no event drag"},
      {R"({"event":{"type":"click"}})", "must name its control"},
      {R"({"event":{"type":"click","control":7}})", "must name its control"},
      // The event, or its type, of the wrong JSON type must not escape as a library exception.
      {R"({"event":5})", "event"},
      {R"({"event":{"type":5}})", "event"},
      {R"({"event":"init"})", "event"},
      {R"({"values":[1]})", "must be an object"},
      {R"({"values":{"Nowhere":{"text":"x"}}})", "no control named Nowhere"},
      {R"({"values":{"Picture":{"text":"x"}}})", "takes no value"},
      {R"({"values":{"Text":{"text":5}}})", "must carry a text"},
      {R"({"values":{"Text":"plain"}})", "must carry a text"},
      {R"({"values":{"List":{"itemIndex":"1"}}})", "must carry an item index"},
      {R"({"values":{"List":{"itemIndex":1.5}}})", "must carry an item index"},
      {R"({"values":{"List":{"itemIndex":2}}})", "out of range"},
      {R"({"values":{"List":{"itemIndex":-2}}})", "out of range"},
      {R"({"values":{"List":{"itemIndex":18446744073709551615}}})", "out of range"},
      {R"({"event":{"type":"dialog","id":99,"result":"Yes"}})", "no open dialog"},
      {R"({"event":{"type":"dialog","id":"1","result":"Yes"}})", "must name its dialog"},
  };
  int clicks = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    auto res = running.event(session, c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    json main = json::parse(res->body, nullptr, false);
    ASSERT_FALSE(main.is_discarded()) << res->body;
    main = main["main"];
    ASSERT_TRUE(main.contains("error")) << res->body;
    EXPECT_NE(main["error"]["text"].get<std::string>().find(c.error), std::string::npos)
        << main["error"]["text"];

    auto next = running.event(session, R"({"event":{"type":"click","control":"Picture"}})");
    ASSERT_TRUE(next);
    EXPECT_EQ(Caption(Main(next)), "clicked " + std::to_string(++clicks));
    EXPECT_FALSE(Main(next).contains("error"));
  }

  // A refused item index leaves the list where it was.
  running.event(session, R"({"values":{"List":{"itemIndex":1}}})");
  running.event(session, R"({"values":{"List":{"itemIndex":5}}})");
  auto init = running.event(session, R"({"event":{"type":"init"}})");
  ASSERT_TRUE(init);
  json form = Main(init)["form"];
  const auto list = std::find_if(form["children"].begin(), form["children"].end(),
                                 [](const json &child) { return child["name"] == "List"; });
  ASSERT_NE(list, form["children"].end()) << form.dump();
  EXPECT_EQ((*list)["itemIndex"], 1);
}

// A handler that fails ends its request; what it changed before still reaches the browser.
TEST(Protocol, HandlerFailureKeepsTheChangesMadeBeforeIt) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  TestServer running(settings);
  std::string session = running.open();

  auto res = running.event(session, R"({"event":{"type":"click","control":"Fail"}})");
  ASSERT_TRUE(res);
  json main = Main(res);
  EXPECT_EQ(Caption(main), "before the failure");
  EXPECT_EQ(main["error"]["text"], "no such table: ZD_Item");
  EXPECT_EQ(main["error"]["title"], "New Application");
}

// A second server on a port that is already served must fail, not share the port with the first.
TEST(Binding, APortInUseIsRefused) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  TestServer first(settings);
  settings.port = first.server().port();
  web::Server second(settings);
  EXPECT_THROW(second.bind(), std::runtime_error);
}

TEST(TempFolder, ServesItsFilesAndNothingOutsideIt) {
  TestFolder folder;
  fs::path temp = folder.path() / "temp";
  std::ofstream(temp / "export.csv") << "inside";
  std::ofstream(temp / "empty.csv").flush();
  fs::create_directories(temp / "sub");
  std::ofstream(temp / "sub" / "deep.txt") << "deeper";
  std::ofstream(folder.path() / "secret.txt") << "outside";
  fs::create_symlink(folder.path() / "secret.txt", temp / "link.txt");
  web::ServerSettings settings;
  settings.tempFolder = temp;
  TestServer running(settings);
  auto client = running.client();

  auto inside = client.Get("/temp/export.csv");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->status, 200);
  EXPECT_EQ(inside->body, "inside");
  auto deep = client.Get("/temp/sub/deep.txt");
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->body, "deeper");
  // An empty file is an answer like any other, not a connection left waiting.
  auto empty = client.Get("/temp/empty.csv");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 200);
  EXPECT_EQ(empty->body, "");

  const std::string refused[] = {
      "/temp/../secret.txt",
      "/temp/sub/../../secret.txt",
      "/temp/%2e%2e/secret.txt",
      "/temp/%2E%2E%2Fsecret.txt",
      "/temp/sub/%2e%2e%5c%2e%2e%5csecret.txt",
      "/temp/..%5csecret.txt",
      "/temp//etc/passwd",
      "/temp/%2fetc%2fpasswd",
      "/temp" + folder.path().string() + "/secret.txt", // absolute
      "/temp/link.txt",                                 // a link inside that points outside
      "/temp/sub",                                      // a folder is not a file
      "/temp/",
      "/temp/export.csv%00.txt",
  };
  for (const std::string &path : refused) {
    SCOPED_TRACE(path);
    auto res = client.Get(path.c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body.find("outside"), std::string::npos);
    EXPECT_EQ(res->body.find("root:"), std::string::npos);
  }
}

// Opening the session (the application's database, its form) can fail: the browser is told why, and
// the place it took is free again.
TEST(Admission, ASessionThatFailsToOpenIsRefusedWithTheReasonAndFreesItsPlace) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  settings.maxSessions = 1;
  std::atomic<int> attempts{0};
  settings.openSession = [&attempts](web::Session &session) {
    if (++attempts == 1)
      throw std::runtime_error("unable to open database file <test1>");
    session.setForm(std::make_unique<TestForm>());
  };
  TestServer running(settings);

  auto refused = running.client().Get("/", RunningServer::kPageLoad);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 500);
  EXPECT_NE(
      refused->body.find("<p data-role=\"error\">unable to open database file &lt;test1&gt;</p>"),
      std::string::npos)
      << refused->body;
  EXPECT_EQ(running.server().sessionCount(), 0);
  EXPECT_FALSE(running.open().empty()) << "the one place is free again";
}

// The browser resends a request whose answer was lost with the same number: it gets the same
// answer, and the handler does not run again. An older number than the last is refused.
TEST(Protocol, ARequestResentWithItsSequenceNumberIsAnsweredAgainAndNotRunTwice) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  TestServer running(settings);
  std::string session = running.open();
  auto click = [&](int seq) {
    return running.event(session, R"({"seq":)" + std::to_string(seq) +
                                      R"(,"event":{"type":"click","control":"Picture"}})");
  };

  auto first = click(5);
  auto again = click(5);
  ASSERT_TRUE(first);
  ASSERT_TRUE(again);
  EXPECT_EQ(Caption(Main(first)), "clicked 1");
  EXPECT_EQ(again->body, first->body);
  EXPECT_EQ(Caption(Main(click(6))), "clicked 2");

  json old = Main(click(5));
  ASSERT_TRUE(old.contains("error"));
  EXPECT_EQ(old["error"]["text"], "an old request arrived after a newer one");
  EXPECT_EQ(Caption(Main(click(7))), "clicked 3") << "the refused request ran nothing";
}

TEST(Upload, TheFileReachesItsButtonAndTheRouteAnswersItsOwnErrors) {
  TestFolder folder;
  const fs::path temp = folder.path() / "temp";
  web::ServerSettings settings;
  settings.tempFolder = temp;
  TestServer running(settings);
  std::string session = running.open();
  auto client = running.client();
  const auto url = [&](const std::string &control) {
    return "/s/" + session + "/upload/" + control;
  };
  const httplib::MultipartFormDataItems file = {
      {"file", "ID,ItemName\r\n", "名单.csv", "text/csv"}};
  auto leftInTemp = [&] {
    return std::distance(fs::directory_iterator(temp), fs::directory_iterator());
  };

  auto delivered = client.Post(url("Upload").c_str(), file);
  ASSERT_TRUE(delivered);
  EXPECT_EQ(delivered->status, 200);
  EXPECT_FALSE(Main(delivered).contains("error")) << delivered->body;
  EXPECT_EQ(Caption(Main(delivered)), "名单.csv: ID,ItemName\r\n");
  EXPECT_EQ(leftInTemp(), 0) << "the stored file is removed after its handler ran";

  struct Case {
    const char *what;
    httplib::Result res;
    const char *error;
  };
  Case cases[] = {
      {"not a multipart body", client.Post(url("Upload").c_str(), "ID\r\n", "text/csv"),
       "Upload Error"},
      {"no part named file",
       client.Post(url("Upload").c_str(),
                   httplib::MultipartFormDataItems{{"other", "x", "a.csv", ""}}),
       "Upload Error"},
      {"no such control", client.Post(url("Nowhere").c_str(), file), "no control named Nowhere"},
      {"a control that takes no upload", client.Post(url("Picture").c_str(), file),
       "control Picture takes no upload"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.res);
    EXPECT_EQ(c.res->status, 200);
    json main = Main(c.res);
    ASSERT_TRUE(main.contains("error")) << c.res->body;
    EXPECT_EQ(main["error"]["text"], c.error);
    EXPECT_EQ(Caption(main), "") << "no handler ran";
    EXPECT_EQ(leftInTemp(), 0);
  }

  auto ended = client.Post(("/s/" + std::string(32, 'a') + "/upload/Upload").c_str(), file);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 410);
}

TEST(Upload, AFileThatCannotBeStoredIsAnErrorAndRunsNoHandler) {
  TestFolder folder;
  web::ServerSettings settings;
  settings.tempFolder = folder.path() / "no such folder";
  TestServer running(settings);
  std::string session = running.open();
  auto res = running.client().Post(("/s/" + session + "/upload/Upload").c_str(),
                                   httplib::MultipartFormDataItems{{"file", "x", "a.csv", ""}});
  ASSERT_TRUE(res);
  json main = Main(res);
  ASSERT_TRUE(main.contains("error")) << res->body;
  EXPECT_EQ(main["error"]["text"], "Upload Error: the file could not be stored");
  EXPECT_EQ(Caption(main), "");
}

// Raw connections that hold a server thread without finishing a request: each sends the start of
// a header and then one more byte a second, for as long as the object lives.
class SlowClients {
public:
  SlowClients(int port, int slow, int idle) {
    for (int i = 0; i < slow + idle; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        continue;
      }
      if (i < slow) {
        const char start[] = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        (void)!::send(fd, start, sizeof start - 1, MSG_NOSIGNAL);
        slow_.push_back(fd);
      } else {
        idle_.push_back(fd);
      }
    }
    dripper_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      while (!done_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; }))
        for (int fd : slow_)
          (void)!::send(fd, "a", 1, MSG_NOSIGNAL);
    });
  }
  ~SlowClients() {
    {
      std::lock_guard guard(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    dripper_.join();
    for (int fd : slow_)
      ::close(fd);
    for (int fd : idle_)
      ::close(fd);
  }

private:
  std::vector<int> slow_, idle_;
  std::thread dripper_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
};

// The threads of this process.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  return 0;
}

// 48 connections sending a header byte every few seconds used to take every worker thread, so
// nobody else was served; stopping then waited for them too.
TEST(Connections, SlowAndIdleClientsNeitherStarveOthersNorHoldUpTheStop) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  auto running = std::make_unique<TestServer>(settings);
  {
    const int threadsBefore = ThreadCount();
    SlowClients hogs(running->server().port(), 60, 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A connection that sends nothing takes no thread (each used to poll a hundred times a second).
    EXPECT_LT(ThreadCount() - threadsBefore, 60 + 30);
    auto client = running->client();
    client.set_read_timeout(3);
    const auto started = std::chrono::steady_clock::now();
    auto res = client.Get("/res/app.css");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    const auto stopping = std::chrono::steady_clock::now();
    running.reset(); // stops and joins the serving thread while the slow clients keep dripping
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
  }
}

// Only a page load opens a session: a HEAD request, or an <img>/<script> tag of another site
// (which sends Sec-Fetch-Dest), used to take one of the places each. Every answer forbids framing
// and type sniffing.
TEST(Admission, OnlyPageLoadsOpenSessions) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  TestServer running(settings);
  auto client = running.client();

  auto head = client.Head("/");
  ASSERT_TRUE(head);
  const httplib::Headers notPages[] = {
      // Without Fetch Metadata (Chromium on a plain-http address of the office): an image or
      // script tag accepts no HTML; a client that says nothing accepts anything.
      {{"Accept", "image/avif,image/webp,image/apng,image/svg+xml,image/*,*/*;q=0.8"}},
      {{"Accept", "*/*"}},
      {{"Sec-Fetch-Dest", "image"}, {"Sec-Fetch-Mode", "no-cors"}},
      {{"Sec-Fetch-Dest", "script"}, {"Sec-Fetch-Mode", "no-cors"}},
      {{"Sec-Fetch-Dest", "iframe"}, {"Sec-Fetch-Mode", "navigate"}},
      {{"Sec-Fetch-Dest", "empty"}, {"Sec-Fetch-Mode", "cors"}},
  };
  for (const auto &headers : notPages) {
    SCOPED_TRACE(headers.begin()->second);
    auto res = client.Get("/", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_EQ(res->body.find("\"session\""), std::string::npos);
  }
  EXPECT_EQ(running.server().sessionCount(), 0);

  auto page = client.Get("/", {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Mode", "navigate"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(running.server().sessionCount(), 1);
  auto navigation = client.Get("/", RunningServer::kPageLoad);
  ASSERT_TRUE(navigation);
  EXPECT_EQ(navigation->status, 200);
  EXPECT_EQ(running.server().sessionCount(), 2);
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "frame-ancestors 'none'");
}

// Thirty GET / without a page behind them used to hold every place for the whole time-out.
// The first-request time-out is far longer than the moment between the used page's load and its
// first request, so that a busy machine cannot end that page too.
TEST(Admission, ASessionWhosePageNeverAsksEndsSoon) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  settings.firstRequestTimeout = std::chrono::seconds(3);
  TestServer running(settings);
  running.open();
  std::string used = running.open();
  ASSERT_TRUE(running.event(used, R"({"event":{"type":"init"}})"));
  ASSERT_EQ(running.server().sessionCount(), 2);
  // The background sweep, not a call of the test, ends the page that never asked.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       running.server().sessionCount() > 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(running.server().sessionCount(), 1);
  auto still = running.event(used, R"({"event":{"type":"none"}})");
  ASSERT_TRUE(still);
  EXPECT_EQ(still->status, 200);
}

// A request running longer than the time-out stalled the single sweeper on its session's lock, so
// no idle session ever ended again; requests queued behind it held their threads until it ended.
// The slow request is held until the end, so nothing here depends on how long anything takes: the
// request queued behind it answers, and the idle session ends, while it is still running.
TEST(Sessions, ALongRequestStallsNeitherTheSweeperNorTheRequestsQueuedBehindIt) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  settings.sessionTimeout = std::chrono::seconds(2);
  settings.ajaxTimeoutMs = 300;
  TestServer running(settings);
  std::string busy = running.open();
  std::string idle = running.open();
  for (const std::string &s : {busy, idle})
    ASSERT_TRUE(running.event(s, R"({"event":{"type":"init"}})"));

  TestForm::Gate gate;
  TestForm::slowGate = &gate;
  auto slow = std::async(std::launch::async, [&] {
    return running.event(busy, R"({"event":{"type":"click","control":"Slow"}})");
  });
  const bool started =
      gate.started.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (started) {
    auto behind = running.event(busy, R"({"event":{"type":"click","control":"Picture"}})");
    ASSERT_TRUE(behind);
    EXPECT_NE(Main(behind)["error"]["text"].get<std::string>().find("still running"),
              std::string::npos);

    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         running.server().sessionCount() > 1 && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(running.server().sessionCount(), 1) << "the idle session ended meanwhile";
  } else {
    ADD_FAILURE() << "the slow click never began";
  }
  gate.released.set_value();
  auto done = slow.get();
  TestForm::slowGate = nullptr;
  ASSERT_TRUE(done);
  EXPECT_EQ(Caption(Main(done)), "slept");
}

// A body of made-up values, however large or deep, costs bounded memory, gets a clear error, and
// the session goes on.
TEST(Limits, OversizedOrDeepBodiesAreRefusedAndTheSessionGoesOn) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  settings.maxUploadBytes = 64 * 1024;
  TestServer running(settings);
  std::string session = running.open();
  struct Case {
    std::string body;
    const char *error;
  };
  const Case cases[] = {
      {R"({"values":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       "nested too deep"},
      {R"({"event":{"type":"none","pad":")" + std::string(5 * 1024 * 1024, 'x') + "\"}}",
       "too large"},
  };
  for (const Case &c : cases) {
    auto res = running.event(session, c.body);
    ASSERT_TRUE(res);
    EXPECT_NE(Main(res)["error"]["text"].get<std::string>().find(c.error), std::string::npos);
  }
  httplib::MultipartFormDataItems items{
      {"file", std::string(100 * 1024, 'a'), "MainTable.CSV", "text/csv"}};
  auto upload = running.client().Post(("/s/" + session + "/upload/Text").c_str(), items);
  ASSERT_TRUE(upload);
  EXPECT_NE(Main(upload)["error"]["text"].get<std::string>().find("bigger than"),
            std::string::npos);
  for (const auto &entry : fs::directory_iterator(folder.path() / "temp"))
    ADD_FAILURE() << "left in temp: " << entry.path();
  auto next = running.event(session, R"({"event":{"type":"click","control":"Picture"}})");
  ASSERT_TRUE(next);
  EXPECT_EQ(Caption(Main(next)), "clicked 1");
}

// A server stopped right after it was started, before its thread began to accept, used to miss
// the stop and wait for connections for good.
TEST(Binding, AServerStoppedAtOnceStops) {
  // On a thread of its own, so that a stop that hangs fails here instead of at CTest's time-out;
  // the thread owns what it uses, since a hung one is left behind.
  auto folder = std::make_shared<TestFolder>();
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  std::thread([folder, stopped] {
    for (int i = 0; i < 20; ++i)
      TestServer running(folder->settings());
    stopped->set_value();
  }).detach();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "twenty servers stopped at once did not all stop within a minute";
}

// Files of uploads that a killed server left behind are removed at the next start; those of a
// running server are not.
TEST(TempFolder, UploadLeftoversOfDeadServersGoAtStart) {
  TestFolder folder;
  const fs::path temp = folder.path() / "temp";
  const std::string live = "upload-" + std::to_string(::getpid()) + "-feed";
  for (const std::string &name : {std::string("upload-0123abcd"), std::string("upload-999999999-ab"),
                                 live, std::string("export.csv")})
    std::ofstream(temp / name) << "x";
  web::ServerSettings settings;
  settings.tempFolder = temp;
  TestServer running(settings);
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(temp))
    left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"export.csv", live}));
}

} // namespace

namespace {

// Sends bytes on a new connection and returns all that comes back until the server closes it or
// a second passes without a byte.
std::string Exchange(int port, const std::string &bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return "";
  }
  timeval wait{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

std::size_t Count(const std::string &text, const std::string &what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

} // namespace

// An upload answered before its body was read left the rest on the connection, where a request
// hidden in the body was answered as the next one: one request, two answers.
TEST(Upload, ARequestHiddenInAnUnreadBodyIsNeverAnswered) {
  TestFolder folder;
  TestServer running(folder.settings());
  const std::string session = running.open();
  const std::string hidden = "GET /res/app.css HTTP/1.1\r\nHost: x\r\n\r\n";
  for (const std::string &target : {session, std::string(32, 'a')}) {
    SCOPED_TRACE(target == session ? "open session" : "ended session");
    const std::string answer =
        Exchange(running.server().port(), "POST /s/" + target +
                                              "/upload/Upload HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                              "text/plain\r\nContent-Length: " +
                                              std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
    EXPECT_EQ(Count(answer, "HTTP/1.1 "), 1u) << answer;
    EXPECT_EQ(answer.find("text/css"), std::string::npos);
  }
}

// A Range header got "200" with the first bytes of a script and an hour's cache time, which a
// cache keeps as the whole script. A range is answered as one, or the whole answer goes out.
TEST(Assets, ARangeIsNeverAWholeAnswersStatusOnPartOfIt) {
  TestFolder folder;
  TestServer running(folder.settings());
  auto client = running.client();
  auto whole = client.Get("/res/app.css");
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->body.size(), 11u);
  auto ranged = client.Get("/res/app.css", {{"Range", "bytes=0-10"}});
  ASSERT_TRUE(ranged);
  if (ranged->status == 206)
    EXPECT_EQ(ranged->body, whole->body.substr(0, 11));
  else
    EXPECT_EQ(ranged->body, whole->body) << ranged->status;
}

// The session's own address loaded again (a reload) starts a page that numbers its requests from
// the start: they used to be refused as older than the last one. The page is never kept.
TEST(Protocol, AReloadedSessionPageNumbersItsRequestsAnew) {
  TestFolder folder;
  TestServer running(folder.settings());
  const std::string session = running.open();
  const std::string click = R"("event":{"type":"click","control":"Picture"}})";
  auto first = running.event(session, R"({"seq":7,)" + click);
  ASSERT_TRUE(first);
  EXPECT_EQ(Caption(Main(first)), "clicked 1");

  auto page = running.client().Get(("/s/" + session + "/").c_str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");

  auto again = running.event(session, R"({"seq":1,)" + click);
  ASSERT_TRUE(again);
  EXPECT_FALSE(Main(again).contains("error")) << again->body;
  EXPECT_EQ(Caption(Main(again)), "clicked 2");
}

namespace {

// A connection that has sent the start of an upload of a file of size bytes and sends no more
// while it lives.
class UploadStarted {
public:
  UploadStarted(int port, const std::string &session, const std::string &fileName, std::size_t size,
                std::size_t sent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      return;
    const std::string part = "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"" +
                             fileName + "\"\r\nContent-Type: text/plain\r\n\r\n";
    const std::string end = "\r\n--b0undary--\r\n";
    const std::string head =
        "POST /s/" + session +
        "/upload/Upload HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
        "boundary=b0undary\r\nContent-Length: " +
        std::to_string(part.size() + size + end.size()) + "\r\n\r\n" + part;
    const std::string bytes = head + std::string(sent, 'x');
    (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  ~UploadStarted() { ::close(fd_); }
  UploadStarted(const UploadStarted &) = delete;
  UploadStarted &operator=(const UploadStarted &) = delete;

  // What the server answered within timeoutMs.
  std::string answer(int timeoutMs) {
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

private:
  int fd_ = -1;
};

} // namespace

// Six uploads of one session under a name no table has filled the temp folder before the name
// was looked at. The name is checked at the file's part header, before a byte is stored, and the
// uploads in progress are capped for a session (and the server).
TEST(Upload, TheNameIsCheckedBeforeStoringAndUploadsInProgressAreCapped) {
  TestFolder folder;
  const fs::path temp = folder.path() / "temp";
  web::ServerSettings settings = folder.settings();
  settings.checkUploadName = [](const std::string &name) {
    if (name != "ok.csv")
      throw std::runtime_error("文件名不对: " + name);
  };
  settings.maxUploadsPerSession = 1;
  TestServer running(settings);
  const std::string session = running.open();
  const int port = running.server().port();
  auto inTemp = [&] {
    return std::distance(fs::directory_iterator(temp), fs::directory_iterator());
  };

  {
    UploadStarted refused(port, session, "not-a-table.txt", 50 << 20, 256 << 10);
    const std::string answer = refused.answer(3000);
    EXPECT_NE(answer.find("文件名不对: not-a-table.txt"), std::string::npos) << answer;
    EXPECT_EQ(inTemp(), 0);
  }

  const httplib::MultipartFormDataItems file = {{"file", "x", "ok.csv", "text/csv"}};
  const std::string url = "/s/" + session + "/upload/Upload";
  {
    UploadStarted first(port, session, "ok.csv", 50 << 20, 64 << 10);
    for (int i = 0; i < 100 && inTemp() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(inTemp(), 1);
    auto second = running.client().Post(url.c_str(), file);
    ASSERT_TRUE(second);
    EXPECT_NE(Main(second)["error"]["text"].get<std::string>().find("同时进行的上传太多"),
              std::string::npos)
        << second->body;
    EXPECT_EQ(inTemp(), 1);
  }
  for (int i = 0; i < 100 && inTemp() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto third = running.client().Post(url.c_str(), file);
  ASSERT_TRUE(third);
  EXPECT_FALSE(Main(third).contains("error")) << third->body;
  EXPECT_EQ(Caption(Main(third)), "ok.csv: x");
}

// Ten sessions exporting a large register six times each held every export in memory until the
// browser fetched it. A waiting download is a file of the temp folder, removed once fetched.
TEST(Downloads, WaitOnDiskAndGoOnceFetched) {
  TestFolder folder;
  const fs::path temp = folder.path() / "temp";
  TestServer running(folder.settings());
  const std::string session = running.open();
  auto inTemp = [&] {
    return std::distance(fs::directory_iterator(temp), fs::directory_iterator());
  };
  auto clicked = running.event(session, R"({"event":{"type":"click","control":"Export"}})");
  ASSERT_TRUE(clicked);
  const json downloads = Main(clicked)["downloads"];
  ASSERT_EQ(downloads.size(), 1u) << clicked->body;
  EXPECT_EQ(inTemp(), 1);

  const std::string url = downloads[0]["url"];
  auto fetched = running.client().Get(url.c_str());
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, std::string(300000, 'e'));
  EXPECT_NE(fetched->get_header_value("Content-Disposition").find("MainTable.CSV"),
            std::string::npos);
  for (int i = 0; i < 100 && inTemp() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(inTemp(), 0);
  auto again = running.client().Get(url.c_str());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404);
}

namespace {

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has closed the connection (its end of the stream has arrived).
bool ClosedByServer(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

} // namespace

// 1,100 clients sending a header byte every 2 s held all 1,024 threads: the library's time-out is
// per read. A request's headers now have a deadline in all, and one address keeps a few waiting
// connections at most.
TEST(Connections, HeadersHaveADeadlineInAllAndAnAddressFewConnections) {
  TestFolder folder;
  web::ServerSettings settings = folder.settings();
  settings.headerDeadline = std::chrono::milliseconds(1500);
  settings.maxConnectionsPerAddress = 4;
  TestServer running(settings);
  const int port = running.server().port();

  const int dripping = Connect(port);
  ASSERT_GE(dripping, 0);
  (void)!::send(dripping, "GET / HTTP/1.1\r\nX-Slow: ", 24, MSG_NOSIGNAL);
  const auto started = std::chrono::steady_clock::now();
  while (!ClosedByServer(dripping) &&
         std::chrono::steady_clock::now() - started < std::chrono::seconds(8)) {
    (void)!::send(dripping, "a", 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  ::close(dripping);

  std::vector<int> waiting;
  for (int i = 0; i < 12; ++i) {
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    (void)!::send(fd, "GET / HTTP/1.1\r\nX-Slow: a", 25, MSG_NOSIGNAL);
    waiting.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(900)); // within the deadline
  const auto closed = std::count_if(waiting.begin(), waiting.end(), ClosedByServer);
  EXPECT_GE(closed, 8);
  for (int fd : waiting)
    ::close(fd);

  auto res = running.client().Get("/res/app.css");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}
