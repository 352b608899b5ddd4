#pragma once

// Keeps slow or numerous connections from taking the server's threads. The library reads a
// request's headers with a time-out per read, so a client that sends one byte every few seconds
// holds a thread for as long as it likes, and 1,100 such clients held all 1,024. The guard looks at
// the server's connections a few times a second and hangs up on
//   - a connection that has not finished a request's headers within the deadline (counted from
//     its first sight, or from the end of its previous answer), and
//   - the newest connections of a client address beyond the per-address limit that are not in
//     the middle of a request.
// It learns where a connection is from the server's routing (headers read) and logging (answer
// written) hooks.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace web {

class ConnectionGuard {
public:
  ConnectionGuard(std::chrono::milliseconds headerDeadline, int perAddress);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard &) = delete;
  ConnectionGuard &operator=(const ConnectionGuard &) = delete;

  // Starts watching the connections accepted on port; stop() ends it (also done at destruction).
  void start(int port);
  void stop();

  // A request's headers from this peer were read; its answer is being made.
  void requestStarted(const std::string &address, int port);
  // Its answer was written: the next request's headers are awaited from now.
  void answerWritten(const std::string &address, int port);

  // Looks at the connections once; what the watching thread does a few times a second.
  void check();

private:
  struct Seen {
    std::chrono::steady_clock::time_point since; // awaiting headers since
    bool inRequest = false;
    bool present = false;
  };

  const std::chrono::milliseconds deadline_;
  const int perAddress_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, Seen> seen_; // by "address:port" of the peer
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

} // namespace web
