#pragma once

#include "data/Process.h"
#include "ui/About.h"
#include "web/http/Server.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Process-wide settings of the web server, fixed at start-up and read-only afterwards.
class TUniServerModule {
public:
  static constexpr int DefaultPort = 8077;
  static constexpr const char *Title = "New Application";
  static constexpr int MaxSessions = 30;
  static constexpr int SessionTimeout = 600000; // milliseconds
  static constexpr int AjaxTimeout = 30000;     // milliseconds
  static constexpr const char *TempFolder = "temp/";

  // Reads the command line, then (unless it asks for help or the version) the office's settings
  // file in the current folder. Throws std::invalid_argument naming a bad option, and
  // std::runtime_error naming the settings file and line of a bad setting.
  explicit TUniServerModule(const std::vector<std::string> &args);

  int port() const { return port_; }
  bool helpRequested() const { return help_; }
  bool versionRequested() const { return version_; }
  const ui::AboutTexts &about() const { return about_; }
  const std::filesystem::path &StartPath() const { return startPath_; }
  std::filesystem::path tempFolder() const { return startPath_ / TempFolder; }
  // The web server's settings, with the opening of each session (its module and main form, on a
  // connection of process, which must outlive the server).
  web::ServerSettings serverSettings(data::Process &process) const;

  static std::string usage();
  // The program's version, e.g. "1.0.0".
  static const char *Version();

private:
  int port_ = DefaultPort;
  bool help_ = false;
  bool version_ = false;
  ui::AboutTexts about_;
  std::filesystem::path startPath_;
};

// The port that arguments of the form /name=value select: "/port=<n>" in any letter case, when n is
// a number other than 0 (and a valid port); otherwise the default. Later arguments win.
int PortFromSlashArguments(const std::vector<std::string> &args, int defaultPort);

// The folder of the running executable, absolute, ending with a separator.
std::filesystem::path ExecutableFolder();

} // namespace app
