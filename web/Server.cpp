#include "web/Server.h"

#include "web/Page.h"
#include "web/Reply.h"
#include "web/Resources.h"
#include "web/SessionRegistry.h"
#include "web/TempFiles.h"
#include "web/Upload.h"

#include <httplib.h>

#include <fstream>
#include <mutex>

namespace web {

namespace {

// The page's first request, which asks for the whole form. Any other shape of "event" is left to
// the form, which answers it with an error.
bool IsInit(const json &request) {
  auto event = request.find("event");
  return event != request.end() && event->is_object() && event->contains("type") &&
         (*event)["type"] == "init";
}

// One event of the browser in its session.
std::string AnswerEvent(Session &session, const std::string &body) {
  json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    return session.form().errorAnswer("the request is not a valid JSON object");
  if (IsInit(request))
    return session.form().renderFull();
  long long sequence = -1;
  if (request.contains("seq") && request["seq"].is_number_integer())
    sequence = request["seq"].get<long long>();
  try {
    return session.handleEvent(sequence, request);
  } catch (const std::exception &e) {
    return session.form().errorAnswer(e.what());
  }
}

} // namespace

struct Server::Impl {
  explicit Impl(const ServerSettings &settings)
      : settings(settings),
        sessions(settings.maxSessions, settings.sessionTimeout, [&settings](Session &session) {
          settings.openSession(session);
          session.form().setMessageTitle(settings.title);
        }) {}

  const ServerSettings &settings;
  socket_t listening = -1; // the listening socket, as the library reports it
  httplib::Server http;
  SessionRegistry sessions;
  int port = 0;
  std::mutex stopMutex;
  bool stopped = false;

  void sendTerminatePage(httplib::Response &res) { Send(res, TerminatePage(settings), kHtml, 410); }

  // Runs fn as one request of the session named in the path, or answers the terminate page.
  template <class Fn> void inSession(const httplib::Request &req, httplib::Response &res, Fn fn) {
    std::shared_ptr<Session> session = sessions.find(req.matches[1]);
    if (!session)
      return sendTerminatePage(res);
    Session::Request request(*session);
    fn(*session);
  }

  void admit(httplib::Response &res) {
    Admission admission = sessions.admit();
    if (!admission.session)
      return Send(
          res,
          MessagePage(settings, admission.status == 503 ? "refused" : "error", admission.reason),
          kHtml, admission.status);
    // The page holds its session: never kept by the browser, so Back or Forward to it asks for
    // a new one instead of showing an ended session.
    res.set_header("Cache-Control", "no-store");
    Send(res, SessionPage(settings, admission.session->id()), kHtml);
  }

  void serveAsset(const std::string &path, httplib::Response &res) {
    const auto &all = resources();
    auto it = all.find(path);
    if (it == all.end())
      return Send(res, "not found", "text/plain", 404);
    res.set_header("Cache-Control", "max-age=3600");
    Send(res, Body::Static(it->second), ContentType(it->first));
  }

  void serveTemp(const std::string &relative, httplib::Response &res) {
    auto file = ResolveTempFile(settings.tempFolder, relative);
    if (!file)
      return Send(res, "not found", "text/plain", 404);
    std::ifstream in(*file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Send(res, std::move(body), ContentType(file->string()));
  }

  void upload(const httplib::Request &req, httplib::Response &res,
              const httplib::ContentReader &reader) {
    std::shared_ptr<Session> session = sessions.find(req.matches[1]);
    if (!session)
      return sendTerminatePage(res);
    // Received before the session is locked: its other requests go on meanwhile.
    ReceivedUpload upload(req, reader, settings.tempFolder);
    Session::Request request(*session);
    Send(res, upload.deliver(session->form(), req.matches[2]), kJson);
  }

  void routes() {
    using Req = const httplib::Request &;
    using Res = httplib::Response &;
    const std::string session = R"(/s/([0-9a-f]{32}))";

    http.Get("/", [this](Req, Res res) { admit(res); });
    http.Get(R"(/res/(.+))", [this](Req req, Res res) { serveAsset(req.matches[1], res); });
    http.Get(R"(/temp/(.*))", [this](Req req, Res res) { serveTemp(req.matches[1], res); });

    http.Get(session + "/?", [this](Req req, Res res) {
      if (!sessions.find(req.matches[1]))
        return sendTerminatePage(res);
      Send(res, SessionPage(settings, req.matches[1]), kHtml);
    });
    http.Post(session + "/event", [this](Req req, Res res) {
      inSession(req, res, [&](Session &s) { Send(res, AnswerEvent(s, req.body), kJson); });
    });
    http.Post(session + "/end", [this](Req req, Res res) {
      sessions.end(req.matches[1]);
      Send(res, "", "text/plain");
    });
    http.Get(session + R"(/download/(\d+))", [this](Req req, Res res) {
      inSession(req, res, [&](Session &s) {
        Download download;
        if (!s.takeDownload(req.matches[2], download))
          return Send(res, "no such download", "text/plain", 404);
        res.set_header("Content-Disposition", Disposition(download.fileName));
        Send(res, std::move(download.bytes), "application/octet-stream");
      });
    });
    http.Post(session + R"(/upload/(\w+))",
              [this](Req req, Res res, const httplib::ContentReader &reader) {
                upload(req, res, reader);
              });
  }
};

Server::Server(ServerSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>(settings_)) {
  impl_->http.set_default_headers({{"Server", settings_.title}});
  // The library's default is SO_REUSEPORT, under which a second server started on a port already in
  // use binds it too and the kernel splits the browsers between the two processes. SO_REUSEADDR
  // still allows a restart while old connections linger, but refuses a port that is listened on.
  impl_->http.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl_->listening = sock;
  });
  // The library gives up on a write after 5 s, which cuts a large answer (the whole register is
  // 15 MB) to a browser that is busy drawing the previous one; a minute covers any real reader.
  impl_->http.set_write_timeout(60, 0);
  int threads = settings_.threads;
  impl_->http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  impl_->routes();
}

Server::~Server() {
  stop();
  impl_->sessions.endAll();
}

void Server::bind() {
  bool bound;
  if (settings_.port == 0) {
    impl_->port = impl_->http.bind_to_any_port("0.0.0.0");
    bound = impl_->port > 0;
  } else {
    bound = impl_->http.bind_to_port("0.0.0.0", settings_.port);
    impl_->port = settings_.port;
  }
  if (!bound)
    throw std::runtime_error("cannot listen on port " + std::to_string(settings_.port));
  // The library listens with a backlog of 5, fixed inside it: thirty browsers opening at once
  // overflow it and wait a second or more for the kernel to retry. Listening again raises it.
  if (impl_->listening >= 0)
    ::listen(impl_->listening, SOMAXCONN);
  impl_->sessions.startSweeping();
}

void Server::run() {
  impl_->http.listen_after_bind();
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->stopped)
      return;
    impl_->stopped = true;
  }
  impl_->sessions.stopSweeping();
  impl_->http.stop();
}

int Server::port() const {
  return impl_->port;
}

int Server::sessionCount() const {
  return impl_->sessions.count();
}

void Server::sweep() {
  impl_->sessions.sweep();
}

} // namespace web
