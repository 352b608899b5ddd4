#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace web {

// The threads that serve connections. The HTTP library gives each connection a thread for as long
// as it stays open, so a fixed pool lets a few hundred slow or idle connections hold every thread
// while real browsers wait. This pool starts a thread whenever no idle one is left, up to a
// maximum far above the connections a server of thirty sessions ever sees, and lets threads that
// sat idle for a while end.
class WorkerPool {
public:
  WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit);
  ~WorkerPool();
  WorkerPool(const WorkerPool &) = delete;
  WorkerPool &operator=(const WorkerPool &) = delete;

  // Runs the job on an idle thread or a new one; past the maximum it waits for the next free one.
  void enqueue(std::function<void()> job);
  // Takes no more jobs, drops those not started, and waits up to the deadline for the running
  // ones. Returns false when some are still running then (a client that sends nothing and never
  // hangs up): the caller must not free what they use.
  bool shutdown(std::chrono::milliseconds deadline);

  std::size_t threads() const;
  std::size_t busy() const;

private:
  struct State;
  static void work(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

} // namespace web
