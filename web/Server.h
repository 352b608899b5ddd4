#pragma once

#include "web/Session.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace web {

struct ServerSettings {
  int port = 8077;
  std::string title = "New Application";
  int maxSessions = 30;
  std::chrono::milliseconds sessionTimeout{600000};
  int ajaxTimeoutMs = 30000;
  std::string connectionErrorMessage = "Connection Error";
  std::string retryMessage = "Retrying...";
  std::string loadingMessage;
  std::string terminateMessage;
  std::string terminateTemplate; // [###message###] and [###url###] are filled in
  std::string bodyStyle;         // an extra style rule of the page
  bool disableRightClick = false;
  std::filesystem::path tempFolder; // served under /temp/
  // Gives a new session its module and its form; runs with the session current. An exception
  // refuses the browser with its text.
  std::function<void(Session &)> openSession;
  int threads = 48;
};

// The HTTP server: wires the routes of the page, its sessions' requests and uploads, the embedded
// assets and the temp folder to the parts that answer them.
class Server {
public:
  explicit Server(ServerSettings settings);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Binds the port on all IPv4 addresses. Throws std::runtime_error when it cannot be opened.
  void bind();
  // Serves until stop(); call after bind().
  void run();
  void stop();

  int port() const;
  int sessionCount() const;
  // Ends the sessions idle for longer than the time-out (also done by a background sweep).
  void sweep();
  const ServerSettings &settings() const { return settings_; }

private:
  struct Impl;
  ServerSettings settings_;
  std::unique_ptr<Impl> impl_;
};

} // namespace web
