#include "web/http/Server.h"
#include "web/http/ConnectionGuard.h"

#include "web/http/Compression.h"
#include "web/http/HangUp.h"
#include "web/http/Page.h"
#include "web/http/Reply.h"
#include "web/http/Request.h"
#include "web/http/Resources.h"
#include "web/http/TempFiles.h"
#include "web/http/Upload.h"
#include "web/session/SessionRegistry.h"
#include "web/session/WorkerPool.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>

namespace web {

namespace {

// How long the kernel keeps a connection that has sent nothing before handing it to the server.
constexpr int kDeferAcceptSeconds = 30;

// The page's first request, which asks for the whole form. Any other shape of "event" is left to
// the form, which answers it with an error.
bool IsInit(const json &request) {
  auto event = request.find("event");
  return event != request.end() && event->is_object() && event->contains("type") &&
         (*event)["type"] == "init";
}

// One event of the browser in its session. An empty optional is a body that was not read whole
// (too large, or the client went away).
std::string AnswerEvent(Session &session, const std::optional<std::string> &body) {
  session.markStarted();
  json request;
  try {
    if (!body)
      throw Error("the request is too large (at most " +
                  std::to_string(RequestLimits::kMaxEventBytes) + " bytes)");
    request = ParseEventBody(*body);
  } catch (const Error &e) {
    return session.form().errorAnswer(e.what());
  }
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

// Only a browser loading the page as a page opens a session. Browsers say what a request is for:
// an <img> or <script> tag on another site sends Sec-Fetch-Dest "image" or "script", and such a
// request must not take one of the thirty places. Chromium sends no Fetch Metadata to a plain-http
// address that is not the machine's own (the office's address), so there a navigation is told by
// what it accepts: a page load names HTML, an image or script request never does.
bool IsPageLoad(const httplib::Request &req) {
  if (req.method == "HEAD")
    return false;
  const std::string dest = req.get_header_value("Sec-Fetch-Dest");
  const std::string mode = req.get_header_value("Sec-Fetch-Mode");
  if (!dest.empty() || !mode.empty())
    return (dest.empty() || dest == "document") && mode != "no-cors";
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

// The library's task queue, served by a pool that grows with the connections.
class GrowingQueue : public httplib::TaskQueue {
public:
  GrowingQueue(std::size_t maxThreads, bool &finished)
      : pool_(maxThreads, kIdleLimit), finished_(finished) {}
  void enqueue(std::function<void()> fn) override { pool_.enqueue(std::move(fn)); }
  void shutdown() override { finished_ = pool_.shutdown(kStopWait); }

private:
  static constexpr std::chrono::seconds kIdleLimit{10};
  // Stopping hangs up on every connection first, so the threads normally end at once; SIGTERM
  // must end the process within seconds however a client behaves.
  static constexpr std::chrono::seconds kStopWait{2};
  WorkerPool pool_;
  bool &finished_;
};

// The embedded assets compressed, each once per coding on its first request and kept for the
// process: the grid library and the page's scripts are a few hundred kilobytes that every new
// page fetches.
class CompressedAssets {
public:
  std::shared_ptr<const std::string> get(const std::string &path, std::string_view data,
                                         Coding coding) {
    std::lock_guard lock(mutex_);
    auto &kept = kept_[{path, coding}];
    if (!kept)
      kept = std::make_shared<const std::string>(Compress(coding, data, Effort::best));
    return kept;
  }

private:
  std::mutex mutex_;
  std::map<std::pair<std::string, Coding>, std::shared_ptr<const std::string>> kept_;
};

// Uploads in progress, by session and in all: each holds a file of up to the upload limit in the
// temp folder, so their number bounds what the folder holds.
class UploadsInProgress {
public:
  // A place for one upload of the session, or none when the session or the server has all it
  // may have; given back when the returned object ends.
  std::shared_ptr<void> take(const std::string &session, int perSession, int total) {
    std::lock_guard lock(mutex_);
    int &ofSession = bySession_[session];
    if (ofSession >= perSession || total_ >= total) {
      if (ofSession == 0)
        bySession_.erase(session);
      return nullptr;
    }
    ++ofSession;
    ++total_;
    return std::shared_ptr<void>(nullptr, [this, session](void *) { give(session); });
  }

private:
  void give(const std::string &session) {
    std::lock_guard lock(mutex_);
    --total_;
    if (--bySession_[session] == 0)
      bySession_.erase(session);
  }
  std::mutex mutex_;
  int total_ = 0;
  std::map<std::string, int> bySession_;
};

// Sends an open file read in blocks as it goes out; it is closed once the answer is done with it.
void SendOpenFile(httplib::Response &res, base::OpenFile file, const std::string &type) {
  if (file.size() == 0) // a provider of length 0 is never asked for data
    return Send(res, "", type);
  res.status = 200;
  // One block for the whole download, not zero-filled: a fresh zeroed block for each 256 KB (and
  // its pages faulted in each time) cost more than reading the file and sending it.
  static constexpr std::size_t kBlock = 1 << 18;
  struct Held {
    base::OpenFile file;
    std::unique_ptr<char[]> block{new char[kBlock]};
  };
  auto held = std::make_shared<Held>(Held{std::move(file)});
  const std::size_t size = held->file.size();
  res.set_content_provider(
      size, type, [held](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        const std::size_t got =
            held->file.readAt(offset, held->block.get(), std::min(length, kBlock));
        return got > 0 && sink.write(held->block.get(), got);
      });
}

// Sends a file read in blocks as it goes out; its name goes at once, the open file once sent.
void SendFileOnce(httplib::Response &res, const std::filesystem::path &path,
                  const std::string &type) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  const bool readable = descriptor >= 0 && ::fstat(descriptor, &status) == 0;
  base::OpenFile file(descriptor, readable ? static_cast<std::size_t>(status.st_size) : 0);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!readable)
    return Send(res, "the download could not be read", "text/plain", 500);
  SendOpenFile(res, std::move(file), type);
}

bool IsText(const std::string &type) {
  return type.starts_with("text/") || type.starts_with("application/javascript") ||
         type.starts_with("application/json");
}

} // namespace

struct Server::Impl {
  explicit Impl(const ServerSettings &settings)
      : settings(settings), sessions(settings.maxSessions, settings.sessionTimeout,
                                     settings.firstRequestTimeout, [&settings](Session &session) {
                                       session.setDownloadFolder(settings.tempFolder);
                                       settings.openSession(session);
                                       session.form().setMessageTitle(settings.title);
                                       session.form().setSharedPartsApart(true);
                                     }) {}

  const ServerSettings &settings;
  socket_t listening = -1; // the listening socket, as the library reports it
  httplib::Server http;
  SessionRegistry sessions;
  int port = 0;
  std::mutex stopMutex;
  bool stopped = false;
  bool finished = true; // every connection thread ended when serving stopped
  CompressedAssets compressedAssets;
  ConnectionGuard guard{settings.headerDeadline, settings.maxConnectionsPerAddress};
  UploadsInProgress uploads;

  void sendTerminatePage(httplib::Response &res) { Send(res, TerminatePage(settings), kHtml, 410); }

  // Runs fn as one request of the session named in the path, or answers the terminate page.
  template <class Fn> void inSession(const httplib::Request &req, httplib::Response &res, Fn fn) {
    std::shared_ptr<Session> session = sessions.find(req.matches[1]);
    if (!session)
      return sendTerminatePage(res);
    try {
      Session::Request request(*session, std::chrono::milliseconds(settings.ajaxTimeoutMs));
      fn(*session);
    } catch (const Session::Request::Busy &e) {
      Send(res, Form::refusalAnswer(settings.title, e.what()), kJson);
    }
  }

  void admit(const httplib::Request &req, httplib::Response &res) {
    if (!IsPageLoad(req))
      return Send(res,
                  MessagePage(settings, "refused",
                              "This address opens the application as a page of its own."),
                  kHtml, req.method == "HEAD" ? 200 : 403);
    Admission admission = sessions.admit(req.remote_addr);
    if (!admission.session)
      return Send(
          res,
          MessagePage(settings, admission.status == 503 ? "refused" : "error", admission.reason),
          kHtml, admission.status);
    // The page holds its session: never kept by the browser, so Back or Forward to it asks for
    // a new one instead of showing an ended session.
    res.set_header("Cache-Control", "no-store");
    SendCompressible(req, res, SessionPage(settings, admission.session->id()), kHtml);
  }

  void serveAsset(const httplib::Request &req, const std::string &path, httplib::Response &res) {
    const auto &all = resources();
    auto it = all.find(path);
    if (it == all.end())
      return Send(res, "not found", "text/plain", 404);
    res.set_header("Cache-Control", "max-age=3600");
    const std::string type = ContentType(it->first);
    const Coding coding = IsText(type) && it->second.size() >= kCompressFrom
                              ? ChooseCoding(req.get_header_value("Accept-Encoding"))
                              : Coding::identity;
    if (IsText(type))
      res.set_header("Vary", "Accept-Encoding");
    if (coding == Coding::identity)
      return Send(res, Body::Static(it->second), type);
    res.set_header("Content-Encoding", CodingName(coding));
    Send(res, Body::Shared(compressedAssets.get(it->first, it->second, coding)), type);
  }

  void serveTemp(const std::string &relative, httplib::Response &res) {
    auto file = ResolveTempFile(settings.tempFolder, relative);
    if (!file)
      return Send(res, "not found", "text/plain", 404);
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream body; // read in the stream's own blocks, not a character at a time
    body << in.rdbuf();
    Send(res, std::move(body).str(), ContentType(file->string()));
  }

  void upload(const httplib::Request &req, httplib::Response &res,
              const httplib::ContentReader &reader) {
    // An answer that goes out before the body was read leaves the rest of it on the connection,
    // where it would be read as the next request: such a connection is closed after the answer.
    std::shared_ptr<Session> session = sessions.find(req.matches[1]);
    if (!session) {
      res.set_header("Connection", "close");
      return sendTerminatePage(res);
    }
    // shared_ptr<void>(nullptr, deleter) is empty yet runs its deleter: test the count, not the
    // pointer.
    const std::shared_ptr<void> place =
        uploads.take(session->id(), settings.maxUploadsPerSession, settings.maxUploads);
    if (place.use_count() == 0) {
      res.set_header("Connection", "close");
      return Send(
          res,
          Form::refusalAnswer(settings.title,
                              "同时进行的上传太多 (每个页面最多 " +
                                  std::to_string(settings.maxUploadsPerSession) + " 个，全部最多 " +
                                  std::to_string(settings.maxUploads) +
                                  " 个)。请等正在上传的文件完成后再导入，这次没有做任何修改。"),
          kJson);
    }
    // Received before the session is locked: its other requests go on meanwhile. The session is
    // the current one for the name check's log line only.
    std::optional<ReceivedUpload> received;
    {
      Session::Scope scope(*session);
      received.emplace(req, reader, settings.tempFolder, settings.maxUploadBytes,
                       settings.checkUploadName);
    }
    ReceivedUpload &upload = *received;
    if (!upload.readWhole())
      res.set_header("Connection", "close");
    try {
      Session::Request request(*session, std::chrono::milliseconds(settings.ajaxTimeoutMs));
      std::string answer = upload.deliver(session->form(), req.matches[2]);
      SendCompressible(req, res, std::move(answer), kJson, 200, session->form().takeSharedParts());
    } catch (const Session::Request::Busy &e) {
      Send(res, Form::refusalAnswer(settings.title, e.what()), kJson);
    }
  }

  void routes() {
    using Req = const httplib::Request &;
    using Res = httplib::Response &;
    const std::string session = R"(/s/([0-9a-f]{32}))";

    http.Get("/", [this](Req req, Res res) { admit(req, res); });
    http.Get(R"(/res/(.+))", [this](Req req, Res res) { serveAsset(req, req.matches[1], res); });
    http.Get(R"(/temp/(.*))", [this](Req req, Res res) { serveTemp(req.matches[1], res); });

    // The session's page loaded again (a reload that kept its address): the new page numbers its
    // requests from the start, so the session's numbering starts again with it. Never kept by the
    // browser, like the page of GET /.
    http.Get(session + "/?", [this](Req req, Res res) {
      inSession(req, res, [&](Session &s) {
        s.restartNumbering();
        res.set_header("Cache-Control", "no-store");
        SendCompressible(req, res, SessionPage(settings, req.matches[1]), kHtml);
      });
    });
    // Read here rather than by the library, which would take in a body of any size first.
    http.Post(session + "/event", [this](Req req, Res res, const httplib::ContentReader &reader) {
      std::optional<std::string> body(std::in_place);
      bool whole = reader([&](const char *data, std::size_t length) {
        if (body->size() + length > RequestLimits::kMaxEventBytes)
          return false;
        body->append(data, length);
        return true;
      });
      if (!whole) {
        body.reset();
        res.set_header("Connection", "close"); // the rest of the body is still on its way
      }
      inSession(req, res, [&](Session &s) {
        const auto started = std::chrono::steady_clock::now();
        std::string answer = AnswerEvent(s, body);
        // How long the server took to make the answer, apart from its way to the browser (shown
        // by the browser's developer tools; the load benchmark reports it per event).
        char timing[48];
        std::snprintf(
            timing, sizeof timing, "answer;dur=%.1f",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
        res.set_header("Server-Timing", timing);
        SendCompressible(req, res, std::move(answer), kJson, 200, s.form().takeSharedParts());
      });
    });
    http.Post(session + "/end", [this](Req req, Res res) {
      sessions.end(req.matches[1]);
      Send(res, "", "text/plain");
    });
    http.Get(session + R"(/download/(\d+))", [this](Req req, Res res) {
      inSession(req, res, [&](Session &s) {
        Download download;
        std::filesystem::path file;
        if (!s.takeDownload(req.matches[2], download, file))
          return Send(res, "no such download", "text/plain", 404);
        res.set_header("Content-Disposition", Disposition(download.fileName));
        if (download.file.isOpen())
          return SendOpenFile(res, std::move(download.file), "application/octet-stream");
        if (file.empty())
          return Send(res, std::move(download.bytes), "application/octet-stream");
        SendFileOnce(res, file, "application/octet-stream");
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
  // No other site may show the page in a frame (clicks through a transparent frame), and no
  // answer is read as another type than it says (an uploaded file served as a script).
  impl_->http.set_default_headers({{"Server", settings_.title},
                                   {"X-Content-Type-Options", "nosniff"},
                                   {"X-Frame-Options", "DENY"},
                                   {"Content-Security-Policy", "frame-ancestors 'none'"}});
  // Uploads are read by their route up to their own limit; this only stops the library reading
  // a larger body of another request.
  impl_->http.set_payload_max_length(settings_.maxUploadBytes + 1024 * 1024);
  // The library's default is SO_REUSEPORT, under which a second server started on a port already in
  // use binds it too and the kernel splits the browsers between the two processes. SO_REUSEADDR
  // still allows a restart while old connections linger, but refuses a port that is listened on.
  // An answer goes out as its head, then its body: with Nagle's algorithm the body of a small
  // answer waited for the browser's delayed acknowledgement of the head, 40 ms on Linux (page
  // switch p95 44 ms, of which the server's part 1 ms). Accepted connections inherit the option.
  impl_->http.set_tcp_nodelay(true);
  impl_->http.set_socket_options([this](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The library waits for a connection's first request by polling it a hundred times a second,
    // so a few hundred connections that never send anything kept both cores busy. The kernel holds
    // such a connection itself until its first bytes arrive.
    int seconds = kDeferAcceptSeconds;
    setsockopt(sock, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
    impl_->listening = sock;
  });
  // The library gives up on a write after 5 s, which cuts a large answer (the whole register is
  // 15 MB) to a browser that is busy drawing the previous one; a minute covers any real reader.
  impl_->http.set_write_timeout(60, 0);
  // Reading likewise: after 5 s without a byte the library ends the request, and an upload of a
  // large file from a browser held up for a moment (a busy machine, a network that stalls) ended
  // in "Upload Error". Slow headers are the connection guard's matter, with its own deadline.
  impl_->http.set_read_timeout(60, 0);
  const auto threads = static_cast<std::size_t>(settings_.threads);
  impl_->http.new_task_queue = [this, threads] {
    return new GrowingQueue(threads, impl_->finished);
  };
  // The library cuts a body to a requested range but leaves the status as the route set it, so a
  // Range header got a "200" with a few bytes of a script, kept by caches as the whole. No answer
  // here is large enough to need ranges: they are ignored, and every answer is whole.
  impl_->http.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &) {
    impl_->guard.requestStarted(req.remote_addr, req.remote_port);
    const_cast<httplib::Request &>(req).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  impl_->http.set_logger([this](const httplib::Request &req, const httplib::Response &) {
    impl_->guard.answerWritten(req.remote_addr, req.remote_port);
  });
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
  ReceivedUpload::RemoveLeftovers(settings_.tempFolder);
  // The library listens with a backlog of 5, fixed inside it: thirty browsers opening at once
  // overflow it and wait a second or more for the kernel to retry. Listening again raises it.
  if (impl_->listening >= 0)
    ::listen(impl_->listening, SOMAXCONN);
  impl_->sessions.startSweeping();
  impl_->guard.start(impl_->port);
}

bool Server::run() {
  impl_->http.listen_after_bind();
  return impl_->finished;
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->stopped)
      return;
    impl_->stopped = true;
  }
  impl_->sessions.stopSweeping();
  impl_->guard.stop();
  // The library ignores a stop that comes before its accept loop has started, which then waits for
  // connections for good; a listening socket that is shut down ends that loop either way.
  if (impl_->listening >= 0)
    ::shutdown(impl_->listening, SHUT_RDWR);
  impl_->http.stop();
  // A client that sends a byte now and then, or a reader that takes its answer slowly, would keep
  // its thread, and with it the end of the process, waiting.
  HangUpConnectionsTo(impl_->port);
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
