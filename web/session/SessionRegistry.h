#pragma once

#include "web/session/Session.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace web {

// What became of a browser's request for a session.
struct Admission {
  std::shared_ptr<Session> session; // null when not admitted
  int status = 200;                 // 503 beyond the limit, 500 when opening the session failed
  std::string reason;               // why not admitted
};

// The sessions of the server, by id: admission up to the limit, their end, and the sweep that ends
// the idle ones.
class SessionRegistry {
public:
  // open gives a new session its module and form; it runs with the session locked and current.
  // A session whose page sends no request within firstRequestTimeout ends: a place taken by a
  // GET / alone (an image tag, a script) comes back soon.
  SessionRegistry(int maxSessions, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds firstRequestTimeout,
                  std::function<void(Session &)> open);
  ~SessionRegistry();
  SessionRegistry(const SessionRegistry &) = delete;
  SessionRegistry &operator=(const SessionRegistry &) = delete;

  // A new session, opened; or, beyond the limit or when opening throws, the reason for none.
  Admission admit(const std::string &address = {});
  std::shared_ptr<Session> find(const std::string &id) const;
  // Takes a session out at once; a request still running in it finishes with it, and the session
  // goes when that request lets go of it. Unknown ids are ignored. The reason goes to the log.
  void end(const std::string &id, const std::string &reason = "page closed");
  void endAll();
  int count() const;

  // Ends the sessions idle for longer than the time-out and those whose page never sent its first
  // request. A session with a request running or waiting is not idle, and never waited on.
  void sweep();
  // A background thread that sweeps a few times per time-out, until stopSweeping().
  void startSweeping();
  void stopSweeping();

  // The refusal of a session beyond the limit.
  static std::string RefusalText(int max, int current);

private:
  const int maxSessions_;
  const std::chrono::milliseconds timeout_;
  const std::chrono::milliseconds firstRequestTimeout_;
  const std::function<void(Session &)> open_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::thread sweeper_;
  std::mutex sweepMutex_;
  std::condition_variable sweepWake_;
  bool stopping_ = false;
};

} // namespace web
