#include "web/session/WorkerPool.h"

#include <thread>

namespace web {

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable work;  // a job arrived, or shutting down
  std::condition_variable ended; // a thread ended
  std::deque<std::function<void()>> jobs;
  std::size_t maxThreads = 0;
  std::chrono::milliseconds idleLimit{0};
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool(std::size_t maxThreads, std::chrono::milliseconds idleLimit)
    : state_(std::make_shared<State>()) {
  state_->maxThreads = maxThreads;
  state_->idleLimit = idleLimit;
}

WorkerPool::~WorkerPool() {
  shutdown(std::chrono::milliseconds(0));
}

void WorkerPool::enqueue(std::function<void()> job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping)
    return;
  state_->jobs.push_back(std::move(job));
  if (state_->idle >= state_->jobs.size() || state_->threads >= state_->maxThreads) {
    state_->work.notify_one();
    return;
  }
  ++state_->threads;
  lock.unlock();
  // Detached: a thread stuck on a client that never hangs up must not hold up the process's end.
  // The state it uses is shared, so it outlives the pool if need be.
  std::thread(&WorkerPool::work, state_).detach();
}

void WorkerPool::work(std::shared_ptr<State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    const bool woke = state->work.wait_for(lock, state->idleLimit,
                                           [&] { return state->stopping || !state->jobs.empty(); });
    --state->idle;
    if (!woke || state->stopping)
      break;
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr; // what the job captured goes before the thread counts as done
    lock.lock();
  }
  --state->threads;
  state->ended.notify_all();
}

bool WorkerPool::shutdown(std::chrono::milliseconds deadline) {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->jobs.clear();
  state_->work.notify_all();
  return state_->ended.wait_for(lock, deadline, [&] { return state_->threads == 0; });
}

std::size_t WorkerPool::threads() const {
  std::lock_guard guard(state_->mutex);
  return state_->threads;
}

std::size_t WorkerPool::busy() const {
  std::lock_guard guard(state_->mutex);
  return state_->threads - state_->idle;
}

} // namespace web
