#pragma once

#include "web/http/ServerSettings.h"
#include "web/session/Session.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace web {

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
