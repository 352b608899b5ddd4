#include "web/Server.h"

#include "web/Controls.h"
#include "web/Resources.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace web {

namespace {

std::string RandomHex(int bytes) {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard guard(mutex);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; i += 4) {
    unsigned value = device();
    for (int j = 0; j < 4 && i + j < bytes; ++j, value >>= 8) {
      out.push_back(hex[(value >> 4) & 15]);
      out.push_back(hex[value & 15]);
    }
  }
  return out;
}

std::string HtmlEscape(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Bodies go out through a content provider of known length: the library then leaves them
// uncompressed instead of running its slow brotli path over every answer.
void Send(httplib::Response &res, std::string body, const std::string &type, int status = 200) {
  res.status = status;
  // A provider of length 0 is never asked for data and leaves the answer unfinished.
  if (body.empty()) {
    res.set_content(std::string(), type.c_str());
    return;
  }
  auto data = std::make_shared<std::string>(std::move(body));
  res.set_content_provider(
      data->size(), type, [data](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        sink.write(data->data() + offset, std::min(length, data->size() - offset));
        return true;
      });
}

void Send(httplib::Response &res, std::string_view body, const std::string &type) {
  res.status = 200;
  if (body.empty()) {
    res.set_content(std::string(), type.c_str());
    return;
  }
  res.set_content_provider(
      body.size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        sink.write(body.data() + offset, std::min(length, body.size() - offset));
        return true;
      });
}

std::string ContentType(const std::string &path) {
  auto ends = [&](const char *ext) {
    std::string e = ext;
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".js"))
    return "application/javascript; charset=utf-8";
  if (ends(".css"))
    return "text/css; charset=utf-8";
  if (ends(".html") || ends(".htm"))
    return "text/html; charset=utf-8";
  if (ends(".jpg") || ends(".jpeg"))
    return "image/jpeg";
  if (ends(".png"))
    return "image/png";
  if (ends(".json"))
    return "application/json";
  if (ends(".txt") || ends(".csv") || ends(".CSV"))
    return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// The page's first request, which asks for the whole form. Any other shape of "event" is left to
// the form, which answers it with an error.
bool IsInit(const json &request) {
  auto event = request.find("event");
  return event != request.end() && event->is_object() && event->contains("type") &&
         (*event)["type"] == "init";
}

// A file name for Content-Disposition: the plain form keeps ASCII only, the UTF-8 form carries it
// all.
std::string Disposition(const std::string &name) {
  std::string ascii, encoded;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    ascii.push_back(c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? static_cast<char>(c) : '_');
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
      encoded.push_back(static_cast<char>(c));
    else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

} // namespace

std::string Server::RefusalText(int max, int current) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "Can not create more sessions: [Max= %d, Current= %d]", max,
                current);
  return buffer;
}

struct Server::Impl {
  explicit Impl(Server &owner) : owner(owner) {}

  Server &owner;
  httplib::Server http;
  int port = 0;
  mutable std::mutex sessionsMutex;
  std::map<std::string, std::shared_ptr<Session>> sessions;
  std::thread sweeper;
  std::mutex sweepMutex;
  std::condition_variable sweepWake;
  bool stopping = false;

  const ServerSettings &settings() const { return owner.settings_; }

  std::shared_ptr<Session> findSession(const std::string &id) {
    std::lock_guard guard(sessionsMutex);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
  }

  void endSession(const std::string &id) {
    std::shared_ptr<Session> ended;
    {
      std::lock_guard guard(sessionsMutex);
      auto it = sessions.find(id);
      if (it == sessions.end())
        return;
      ended = std::move(it->second);
      sessions.erase(it);
    }
    // Wait for a request still running in it, then let it go outside the map's lock.
    std::lock_guard wait(ended->lock());
  }

  std::string terminatePage() const {
    std::string page = settings().terminateTemplate;
    ReplaceAll(page, "[###message###]", HtmlEscape(settings().terminateMessage));
    ReplaceAll(page, "[###url###]", "/");
    return page;
  }

  std::string pageFor(const std::string &sessionId) const {
    const auto &all = resources();
    auto it = all.find("index.html");
    std::string page = it == all.end() ? std::string() : std::string(it->second);
    std::string scripts;
    for (const auto &[path, body] : all)
      if (path.rfind("js/", 0) == 0)
        scripts += "<script src=\"/res/" + path + "\"></script>\n";
    json config{{"session", sessionId},
                {"title", settings().title},
                {"ajaxTimeout", settings().ajaxTimeoutMs},
                {"connectionError", settings().connectionErrorMessage},
                {"retrying", settings().retryMessage},
                {"disableRightClick", settings().disableRightClick}};
    std::string configText = config.dump();
    ReplaceAll(configText, "<", "\\u003c");
    ReplaceAll(page, "{{TITLE}}", HtmlEscape(settings().title));
    ReplaceAll(page, "{{LOADING}}", HtmlEscape(settings().loadingMessage));
    ReplaceAll(page, "{{STYLE}}", settings().bodyStyle);
    ReplaceAll(page, "{{CONFIG}}", configText);
    ReplaceAll(page, "{{SCRIPTS}}", scripts);
    return page;
  }

  void admit(httplib::Response &res) {
    std::shared_ptr<Session> session;
    {
      std::lock_guard guard(sessionsMutex);
      int current = static_cast<int>(sessions.size());
      if (current >= settings().maxSessions) {
        std::string text = RefusalText(settings().maxSessions, current);
        Send(res,
             "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                 HtmlEscape(settings().title) + "</title></head><body><p data-role=\"refused\">" +
                 HtmlEscape(text) + "</p></body></html>",
             "text/html; charset=utf-8", 503);
        return;
      }
      session = std::make_shared<Session>(RandomHex(16));
      sessions[session->id()] = session;
    }
    try {
      std::lock_guard lock(session->lock());
      Session::Scope scope(*session);
      if (settings().createModule)
        session->setModule(settings().createModule());
      session->setForm(settings().createForm());
      session->form().setMessageTitle(settings().title);
    } catch (const std::exception &e) {
      endSession(session->id());
      Send(res,
           "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
               HtmlEscape(settings().title) + "</title></head><body><p data-role=\"error\">" +
               HtmlEscape(e.what()) + "</p></body></html>",
           "text/html; charset=utf-8", 500);
      return;
    }
    Send(res, pageFor(session->id()), "text/html; charset=utf-8");
  }

  // Runs fn on the session named in the path, under its lock, or answers the terminate page.
  template <class Fn> void withSession(const httplib::Request &req, httplib::Response &res, Fn fn) {
    std::shared_ptr<Session> session = findSession(req.matches[1]);
    if (!session) {
      Send(res, terminatePage(), "text/html; charset=utf-8", 410);
      return;
    }
    std::lock_guard lock(session->lock());
    session->touch();
    Session::Scope scope(*session);
    fn(*session);
    session->touch();
  }

  void routes() {
    http.Get("/", [this](const httplib::Request &, httplib::Response &res) { admit(res); });

    http.Get(R"(/res/(.+))", [](const httplib::Request &req, httplib::Response &res) {
      const auto &all = resources();
      auto it = all.find(req.matches[1]);
      if (it == all.end()) {
        Send(res, std::string("not found"), "text/plain", 404);
        return;
      }
      res.set_header("Cache-Control", "max-age=3600");
      Send(res, it->second, ContentType(it->first));
    });

    http.Get(R"(/temp/(.*))", [this](const httplib::Request &req, httplib::Response &res) {
      serveTemp(req.matches[1], res);
    });

    http.Post(
        R"(/s/([0-9a-f]{32})/event)", [this](const httplib::Request &req, httplib::Response &res) {
          withSession(req, res, [&](Session &session) {
            json request = json::parse(req.body, nullptr, false);
            std::string answer;
            if (request.is_discarded() || !request.is_object()) {
              answer =
                  session.form().run([] { throw Error("the request is not a valid JSON object"); });
            } else if (IsInit(request)) {
              answer = session.form().renderFull();
            } else {
              long long sequence = -1;
              if (request.contains("seq") && request["seq"].is_number_integer())
                sequence = request["seq"].get<long long>();
              try {
                answer = session.handleEvent(sequence, request);
              } catch (const std::exception &e) {
                std::string text = e.what();
                answer = session.form().run([&] { throw Error(text); });
              }
            }
            Send(res, std::move(answer), "application/json; charset=utf-8");
          });
        });

    http.Post(R"(/s/([0-9a-f]{32})/end)",
              [this](const httplib::Request &req, httplib::Response &res) {
                endSession(req.matches[1]);
                Send(res, std::string(), "text/plain");
              });

    http.Get(R"(/s/([0-9a-f]{32})/download/(\d+))",
             [this](const httplib::Request &req, httplib::Response &res) {
               withSession(req, res, [&](Session &session) {
                 Download download;
                 if (!session.takeDownload(req.matches[2], download)) {
                   Send(res, std::string("no such download"), "text/plain", 404);
                   return;
                 }
                 res.set_header("Content-Disposition", Disposition(download.fileName));
                 Send(res, std::move(download.bytes), "application/octet-stream");
               });
             });

    http.Get(R"(/s/([0-9a-f]{32})/?)", [this](const httplib::Request &req, httplib::Response &res) {
      if (!findSession(req.matches[1]))
        Send(res, terminatePage(), "text/html; charset=utf-8", 410);
      else
        Send(res, pageFor(req.matches[1]), "text/html; charset=utf-8");
    });

    http.Post(R"(/s/([0-9a-f]{32})/upload/(\w+))",
              [this](const httplib::Request &req, httplib::Response &res,
                     const httplib::ContentReader &reader) { upload(req, res, reader); });
  }

  void serveTemp(const std::string &relative, httplib::Response &res) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(settings().tempFolder, ec);
    bool bad = ec || relative.empty() || relative.find('\0') != std::string::npos ||
               relative.find('\\') != std::string::npos || relative.front() == '/';
    fs::path target;
    if (!bad) {
      for (const auto &part : fs::path(relative))
        if (part == "..")
          bad = true;
      target = fs::weakly_canonical(root / relative, ec);
      auto [rootEnd, _] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
      bad = bad || ec || rootEnd != root.end() || !fs::is_regular_file(target, ec);
    }
    if (bad) {
      Send(res, std::string("not found"), "text/plain", 404);
      return;
    }
    std::ifstream in(target, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Send(res, std::move(body), ContentType(target.string()));
  }

  void upload(const httplib::Request &req, httplib::Response &res,
              const httplib::ContentReader &reader) {
    namespace fs = std::filesystem;
    std::shared_ptr<Session> session = findSession(req.matches[1]);
    if (!session) {
      Send(res, terminatePage(), "text/html; charset=utf-8", 410);
      return;
    }
    // The file goes straight to disk as it arrives, so a large upload costs no memory.
    fs::path stored = settings().tempFolder / ("upload-" + RandomHex(16));
    std::ofstream out;
    std::string fileName;
    bool gotFile = false, writing = false;
    bool ok = req.is_multipart_form_data() &&
              reader(
                  [&](const httplib::MultipartFormData &part) {
                    writing = part.name == "file" && !gotFile;
                    if (writing) {
                      gotFile = true;
                      fileName = part.filename;
                      out.open(stored, std::ios::binary | std::ios::trunc);
                    }
                    return true;
                  },
                  [&](const char *data, std::size_t length) {
                    if (writing)
                      out.write(data, static_cast<std::streamsize>(length));
                    return true;
                  });
    out.close();
    std::lock_guard lock(session->lock());
    session->touch();
    Session::Scope scope(*session);
    std::string control = req.matches[2];
    std::string answer = session->form().run([&] {
      if (!ok || !gotFile)
        throw Error("Upload Error");
      if (!out)
        throw Error("Upload Error: the file could not be stored");
      auto *button = dynamic_cast<FileUploadButton *>(&session->form().find(control));
      if (!button)
        throw Error("control " + control + " takes no upload");
      button->FileName = fileName;
      if (button->OnCompleted)
        button->OnCompleted(button, stored);
    });
    std::error_code ec;
    fs::remove(stored, ec);
    Send(res, std::move(answer), "application/json; charset=utf-8");
  }

  void sweepLoop() {
    std::unique_lock lock(sweepMutex);
    auto interval = std::clamp(settings().sessionTimeout / 4, std::chrono::milliseconds(20),
                               std::chrono::milliseconds(1000));
    while (!stopping) {
      sweepWake.wait_for(lock, interval);
      if (stopping)
        break;
      lock.unlock();
      owner.sweep();
      lock.lock();
    }
  }
};

Server::Server(ServerSettings settings)
    : settings_(std::move(settings)), impl_(std::make_unique<Impl>(*this)) {
  impl_->http.set_default_headers({{"Server", settings_.title}});
  // The library's default is SO_REUSEPORT, under which a second server started on a port already in
  // use binds it too and the kernel splits the browsers between the two processes. SO_REUSEADDR
  // still allows a restart while old connections linger, but refuses a port that is listened on.
  impl_->http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  int threads = settings_.threads;
  impl_->http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  impl_->routes();
}

Server::~Server() {
  stop();
  std::lock_guard guard(impl_->sessionsMutex);
  impl_->sessions.clear();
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
  impl_->sweeper = std::thread([this] { impl_->sweepLoop(); });
}

void Server::run() {
  impl_->http.listen_after_bind();
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->sweepMutex);
    if (impl_->stopping)
      return;
    impl_->stopping = true;
  }
  impl_->sweepWake.notify_all();
  impl_->http.stop();
  if (impl_->sweeper.joinable())
    impl_->sweeper.join();
}

int Server::port() const {
  return impl_->port;
}

int Server::sessionCount() const {
  std::lock_guard guard(impl_->sessionsMutex);
  return static_cast<int>(impl_->sessions.size());
}

void Server::sweep() {
  auto now = std::chrono::steady_clock::now();
  std::vector<std::string> idle;
  {
    std::lock_guard guard(impl_->sessionsMutex);
    for (const auto &[id, session] : impl_->sessions)
      if (now - session->lastAccess() > settings_.sessionTimeout)
        idle.push_back(id);
  }
  for (const std::string &id : idle)
    impl_->endSession(id);
}

} // namespace web
