#pragma once

#include "web/Server.h"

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

  // Reads the command line; throws std::invalid_argument naming a bad option.
  explicit TUniServerModule(const std::vector<std::string> &args);

  int port() const { return port_; }
  bool helpRequested() const { return help_; }
  const std::filesystem::path &StartPath() const { return startPath_; }
  std::filesystem::path tempFolder() const { return startPath_ / TempFolder; }
  // The web server's settings, with the opening of each session (its module and main form).
  web::ServerSettings serverSettings() const;

  static std::string usage();

private:
  int port_ = DefaultPort;
  bool help_ = false;
  std::filesystem::path startPath_;
};

// The port that arguments of the form /name=value select: "/port=<n>" in any letter case, when n is
// a number other than 0 (and a valid port); otherwise the default. Later arguments win.
int PortFromSlashArguments(const std::vector<std::string> &args, int defaultPort);

// The folder of the running executable, absolute, ending with a separator.
std::filesystem::path ExecutableFolder();

} // namespace app
