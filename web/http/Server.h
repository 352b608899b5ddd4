#pragma once

#include "web/session/Session.h"

#include <chrono>
#include <cstdint>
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
  // Connection threads at most: one per open connection, so far above what thirty browsers open,
  // that slow and idle connections cannot take them all.
  int threads = 1024;
  // A session whose page sends no request within this ends (a GET / without a page behind it).
  std::chrono::milliseconds firstRequestTimeout{30000};
  // Uploads larger than this are refused without being read to the end.
  std::uintmax_t maxUploadBytes = 256ull * 1024 * 1024;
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
  // Serves until stop(); call after bind(). Returns false when some connection threads were still
  // running when it gave up waiting for them: the process must then end without destroying the
  // server.
  bool run();
  // Stops accepting, hangs up on open connections and ends the sweep; running requests end on
  // their own (the data layer's work is interrupted by the caller).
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
