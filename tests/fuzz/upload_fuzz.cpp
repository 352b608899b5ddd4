// Feeds arbitrary multipart bodies to the upload route of a real server on the loopback interface,
// whose session has the application's form: the body's parts, the file's name checked before a
// byte is stored, the upload limit, the import the form makes of it. The first byte picks the
// control. Whatever the body, exactly one answer comes back, whole and as JSON of the session's
// form, the session lives on, and no upload is left in the temp folder once it was answered.

#include "app/OpenSession.h"
#include "ui/MainForm.h"
#include "web/Json.h"
#include "web/http/Server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Sends a request on a connection of its own and reads until the server closes it.
std::string Exchange(int port, const std::string &request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's time-out alarm interrupts calls that wait: they are made again (an interrupted
  // connect goes on by itself and says so when asked again).
  while (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
    if (errno == EISCONN)
      break;
    else if (errno != EINTR && errno != EALREADY)
      std::abort();
  timeval wait{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0)
      sent += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      break; // the server hung up first: its answer is still read
  }
  std::string answer;
  char buffer[16384];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) != 0;)
    if (got > 0)
      answer.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR)
      break;
  ::close(fd);
  return answer;
}

std::string Post(const std::string &path, const std::string &type, const std::string &body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " +
         type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body of an answer that is one whole HTTP answer of status 200 and nothing after it.
std::string OnlyAnswer(const std::string &answer) {
  const std::size_t headersEnd = answer.find("\r\n\r\n");
  std::smatch length;
  const std::string headers = answer.substr(0, headersEnd);
  if (headersEnd == std::string::npos || headers.rfind("HTTP/1.1 200 ", 0) != 0 ||
      !std::regex_search(headers, length, std::regex("\r\nContent-Length: (\\d+)", std::regex::icase))) {
    std::fprintf(stderr, "not one answer of status 200:\n%s\n", answer.substr(0, 2000).c_str());
    std::abort();
  }
  const std::size_t size = std::stoul(length[1]);
  if (answer.size() != headersEnd + 4 + size)
    std::abort(); // a second answer, or a cut one
  return answer.substr(headersEnd + 4);
}

struct Fixture {
  fs::path folder;
  data::Process process; // the sessions' connections belong to it; it outlives the server
  std::unique_ptr<web::Server> server;
  std::thread serving;
  std::string session;

  Fixture() {
    folder = fs::temp_directory_path() / ("equipreg-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder / "temp");
    fs::current_path(folder);
    web::ServerSettings settings;
    settings.port = 0;
    settings.tempFolder = folder / "temp";
    settings.threads = 16;
    settings.maxUploadBytes = 2048; // within the fuzzer's inputs, so the limit is reached too
    settings.checkUploadName = ui::CheckImportFileName;
    settings.openSession = [this](web::Session &s) { app::OpenSession(s, process, folder); };
    server = std::make_unique<web::Server>(settings);
    server->bind();
    serving = std::thread([this] { server->run(); });
    const std::string page = Exchange(
        server->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAccept: "
                        "text/html\r\n\r\n");
    std::smatch id;
    if (!std::regex_search(page, id, std::regex("\"session\":\"([0-9a-f]{32})\"")))
      std::abort();
    session = id[1];
    OnlyAnswer(Exchange(server->port(), Post("/s/" + session + "/event", "application/json",
                                            R"({"event":{"type":"init"}})")));
  }
};

const char *const kControls[] = {"UniFileUploadButton1", "UniFileUploadButton4",
                                 "UniFileUploadButton5", "UniFileUploadButton6", "UniButton1",
                                 "NoSuchControl"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Fixture &fixture = *new Fixture; // serving until the process ends
  if (size == 0)
    return 0;
  const std::string control = kControls[data[0] % std::size(kControls)];
  const std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::string type = (data[0] & 0x80) ? "multipart/form-data; boundary=\"fuzz b\""
                                            : "multipart/form-data; boundary=fuzz";
  const std::string answer = OnlyAnswer(Exchange(
      fixture.server->port(), Post("/s/" + fixture.session + "/upload/" + control, type, body)));
  if (!web::json::accept(answer))
    std::abort();
  for (const auto &entry : fs::directory_iterator(fixture.folder / "temp"))
    if (entry.path().filename().string().rfind("upload-", 0) == 0)
      std::abort(); // an upload's file outlived its answer
  return 0;
}
