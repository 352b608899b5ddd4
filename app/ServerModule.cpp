#include "app/ServerModule.h"

#include "app/MainModule.h"
#include "app/OpenSession.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <unistd.h>

namespace app {

namespace {

std::optional<int> ParsePort(std::string_view text) {
  if (!text.empty() && text.front() == '+')
    text.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > 65535)
    return std::nullopt;
  return value;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

} // namespace

int PortFromSlashArguments(const std::vector<std::string> &args, int defaultPort) {
  int port = defaultPort;
  for (const std::string &arg : args) {
    if (arg.size() < 2 || arg.front() != '/' || arg.find('=') == std::string::npos)
      continue;
    std::string pair = Lower(arg.substr(1));
    auto eq = pair.find('=');
    if (pair.substr(0, eq) != "port")
      continue;
    if (auto parsed = ParsePort(pair.substr(eq + 1)))
      port = *parsed;
  }
  return port;
}

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec)
    exe = std::filesystem::current_path() / "equipreg";
  std::filesystem::path folder = exe.parent_path();
  folder /= ""; // ends with a separator
  return folder;
}

TUniServerModule::TUniServerModule(const std::vector<std::string> &args)
    : startPath_(ExecutableFolder()) {
  port_ = PortFromSlashArguments(args, DefaultPort);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    if (arg == "--help" || arg == "-h") {
      help_ = true;
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 >= args.size())
          throw std::invalid_argument("--port needs a port number");
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      auto parsed = ParsePort(value);
      if (!parsed)
        throw std::invalid_argument("--port: not a port number: " + value);
      port_ = *parsed;
    } else if (!(arg.size() > 1 && arg.front() == '/')) {
      throw std::invalid_argument("unknown argument: " + arg);
    }
  }
}

web::ServerSettings TUniServerModule::serverSettings() const {
  web::ServerSettings s;
  s.port = port_;
  s.title = Title;
  s.maxSessions = MaxSessions;
  s.sessionTimeout = std::chrono::milliseconds(SessionTimeout);
  s.ajaxTimeoutMs = AjaxTimeout;
  s.connectionErrorMessage = "Connection Error";
  s.retryMessage = "Retrying...";
  s.loadingMessage = TUniMainModule::LoadingMessage;
  s.terminateMessage = TUniMainModule::TerminateMessage;
  s.terminateTemplate = TUniMainModule::TerminateTemplate;
  s.bodyStyle = TUniMainModule::BodyStyle;
  s.disableRightClick = TUniMainModule::DisableMouseRightClick;
  s.tempFolder = tempFolder();
  s.openSession = [startFolder = startPath_](web::Session &session) {
    OpenSession(session, startFolder);
  };
  return s;
}

std::string TUniServerModule::usage() {
  return "usage: equipreg [/port=<n>] [--port <n>] [--help]\n"
         "Serves the equipment register on http://localhost:<port>/ (default 8077).\n"
         "The database test1.Sqlite3 lives in the current folder.\n";
}

} // namespace app
