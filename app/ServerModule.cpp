/*
 * Turns the command line and the settings file into start-up state and hands it to the web server.
 * The constructor does the reading and throws on a bad option or setting, so a constructed module
 * holds checked values. serverSettings() then packs them into one structure, whose callback runs
 * OpenSession for a session being opened.
 */
#include "app/ServerModule.h"

#include "app/MainModule.h"
#include "app/OfficeSettings.h"
#include "app/OpenSession.h"
#include "data/Text.h"
#include "ui/MainForm.h"

#include <stdexcept>
#include <unistd.h>

namespace app {

namespace {

// The range is checked on the 64-bit value, before narrowing: 65535 passes, while 0, 65536 and
// 4294967297 give nullopt.
std::optional<int> ParsePort(std::string_view text) {
  std::optional<std::int64_t> value = data::ParseInteger(text);
  if (!value || *value < 1 || *value > 65535)
    return std::nullopt;
  return static_cast<int>(*value);
}

} // namespace

// A bad value is skipped and the port found so far stays: "/PORT=9000" followed by "/port=abc"
// gives 9000. The --port option throws instead.
int PortFromSlashArguments(const std::vector<std::string> &args, int defaultPort) {
  int port = defaultPort;
  for (const std::string &arg : args) {
    if (arg.size() < 2 || arg.front() != '/' || arg.find('=') == std::string::npos)
      continue;
    std::string pair = data::LowerAscii(arg.substr(1));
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
  // Without a readable link the current folder stands in; the file name added here is dropped
  // again by parent_path().
  if (ec)
    exe = std::filesystem::current_path() / "equipreg";
  std::filesystem::path folder = exe.parent_path();
  folder /= ""; // ends with a separator
  return folder;
}

// Slash arguments are read in a first pass, so --port wins over /port= wherever it stands: "--port
// 9000 /port=8000" gives 9000.
TUniServerModule::TUniServerModule(const std::vector<std::string> &args)
    : startPath_(ExecutableFolder()) {
  port_ = PortFromSlashArguments(args, DefaultPort);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // The value of "--name value" or "--name=value".
    auto valueOf = [&](const std::string &name, const char *what) -> std::optional<std::string> {
      if (arg == name) {
        if (i + 1 >= args.size())
          throw std::invalid_argument(name + " needs " + what);
        // Advancing i consumes the value, so the loop does not examine it as an option of its own.
        return args[++i];
      }
      // "--start-folder=" yields an empty string, not nullopt, so the option still counts as given
      // and the folder check refuses it.
      if (arg.rfind(name + "=", 0) == 0)
        return arg.substr(name.size() + 1);
      return std::nullopt;
    };
    if (arg == "--help" || arg == "-h") {
      help_ = true;
    } else if (arg == "--version") {
      version_ = true;
    } else if (auto value = valueOf("--port", "a port number")) {
      auto parsed = ParsePort(*value);
      if (!parsed)
        throw std::invalid_argument("--port: not a port number: " + *value);
      port_ = *parsed;
    } else if (auto folder = valueOf("--start-folder", "a folder")) {
      std::error_code ec;
      if (folder->empty() || !std::filesystem::is_directory(*folder, ec))
        throw std::invalid_argument("--start-folder: no such folder: " + *folder);
      startPath_ = std::filesystem::absolute(*folder).lexically_normal();
      startPath_ /= ""; // ends with a separator, as the executable's folder does
    } else if (!(arg.size() > 1 && arg.front() == '/')) {
      // Other arguments starting with a slash, such as "/x", are passed over without an error; a
      // lone "/" is refused.
      throw std::invalid_argument("unknown argument: " + arg);
    }
  }
  // The office's settings file, read once from the data folder; a bad one stops the start.
  if (!help_ && !version_) {
    // Configure runs after the whole file has been read without a throw, so a bad line leaves the
    // history settings in force untouched.
    data::history::Settings history;
    about_ = ReadOfficeSettings(OfficeSettingsFile, &history);
    data::history::Configure(history);
  }
}

web::ServerSettings TUniServerModule::serverSettings(data::Process &process) const {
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
  s.checkUploadName = ui::CheckImportFileName;
  // The start folder and about texts are copied into the callback, so it does not depend on this
  // module's lifetime; process is held by reference.
  s.openSession = [&process, startFolder = startPath_, about = about_](web::Session &session) {
    OpenSession(session, process, startFolder, about);
  };
  return s;
}

// The port 8077 is written out in the text, so it has to change together with DefaultPort.
std::string TUniServerModule::usage() {
  return "usage: equipreg [/port=<n>] [--port <n>] [--start-folder <folder>] [--version] [--help]\n"
         "Serves the equipment register on http://<this computer>:<port>/ (default 8077).\n"
         "The database test1.Sqlite3 and the settings file equipreg.ini live in the current\n"
         "folder; temp/ and the kept copies of imported files in the start folder (default: the\n"
         "program's own folder).\n";
}

const char *TUniServerModule::Version() {
  return EQUIPREG_VERSION;
}

} // namespace app
