/*
 * Keeps the live sessions in a map under one mutex, which is held for lookups and bookkeeping but
 * not while a new session is opened. Admission claims a place first and opens the session
 * afterwards; a failed opening and the idle sweep both give the place back through the same
 * removal by id. A background thread repeats the sweep, with its stop flag under a second mutex
 * that is released before the sweep takes the first, so the two are not nested.
 */
#include "web/session/SessionRegistry.h"

#include "web/Log.h"
#include "web/session/Random.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace web {

std::string SessionRegistry::RefusalText(int max, int current) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "Can not create more sessions: [Max= %d, Current= %d]", max,
                current);
  return buffer;
}

SessionRegistry::SessionRegistry(int maxSessions, std::chrono::milliseconds timeout,
                                 std::chrono::milliseconds firstRequestTimeout,
                                 std::function<void(Session &)> open)
    : maxSessions_(maxSessions), timeout_(timeout), firstRequestTimeout_(firstRequestTimeout),
      open_(std::move(open)) {}

// The sweeper uses the map and the mutexes, so it is joined before any of them goes.
SessionRegistry::~SessionRegistry() {
  stopSweeping();
  endAll();
}

Admission SessionRegistry::admit(const std::string &address) {
  std::shared_ptr<Session> session;
  {
    // Counting and inserting share one lock, so two callers can't both take the last place: with a
    // maximum of 30, the caller that finds 29 gets in and the next finds 30 and is refused.
    std::lock_guard guard(mutex_);
    int current = static_cast<int>(sessions_.size());
    if (current >= maxSessions_) {
      log::Info("session refused: " + std::to_string(current) + " of " +
                std::to_string(maxSessions_) + " places taken");
      return {nullptr, 503, RefusalText(maxSessions_, current)};
    }
    session = std::make_shared<Session>(RandomHex(16));
    session->setAddress(address);
    sessions_[session->id()] = session;
    log::Info(log::Tag(session->id()), "session opened (" + std::to_string(current + 1) + " of " +
                                           std::to_string(maxSessions_) + ")");
  }
  try {
    // Opening counts as a running request, so the sweeper passes over the session however long it
    // takes. If open_ throws, unwinding releases the session's lock before the handler ends the
    // session.
    Session::Request request(*session);
    open_(*session);
  } catch (const std::exception &e) {
    end(session->id(), "could not open: " + log::Shorten(e.what(), 300));
    return {nullptr, 500, e.what()};
  }
  return {session, 200, ""};
}

std::shared_ptr<Session> SessionRegistry::find(const std::string &id) const {
  std::lock_guard guard(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

void SessionRegistry::end(const std::string &id, const std::string &reason) {
  std::shared_ptr<Session> ended;
  {
    std::lock_guard guard(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end())
      return;
    // Moving the pointer out keeps erase from destroying the session under the mutex.
    ended = std::move(it->second);
    sessions_.erase(it);
  }
  log::Info(log::Tag(id), "session ended (" + reason + ")");
  // Let go outside the map's lock: the last owner (this thread, or a request still running in the
  // session) closes its form and connection. Waiting for that request here stalled the sweeper
  // for good behind a request that never ended.
  ended.reset();
}

void SessionRegistry::endAll() {
  std::lock_guard guard(mutex_);
  for (const auto &[id, session] : sessions_)
    log::Info(log::Tag(id), "session ended (server stopping)");
  // Sessions that nobody else holds are destroyed here with the mutex held, so their teardown must
  // not call back into the registry.
  sessions_.clear();
}

int SessionRegistry::count() const {
  std::lock_guard guard(mutex_);
  return static_cast<int>(sessions_.size());
}

void SessionRegistry::sweep() {
  auto now = std::chrono::steady_clock::now();
  // Ids are copied and ended after the loop, because end() takes the same mutex and erases from
  // the map being walked.
  std::vector<std::pair<std::string, std::string>> idle; // id, reason
  const auto seconds = [](auto d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  };
  {
    std::lock_guard guard(mutex_);
    for (const auto &[id, session] : sessions_) {
      if (session->busy())
        continue;
      if (now - session->lastAccess() > timeout_)
        idle.emplace_back(id, "no request for " + seconds(timeout_) + " s");
      else if (!session->started() && now - session->created() > firstRequestTimeout_)
        idle.emplace_back(id, "page never asked within " + seconds(firstRequestTimeout_) + " s");
    }
  }
  for (const auto &[id, reason] : idle)
    end(id, reason);
}

void SessionRegistry::startSweeping() {
  sweeper_ = std::thread([this] {
    std::unique_lock lock(sweepMutex_);
    // A quarter of the time-out, within bounds: 2 s gives 500 ms, 60 s gives 1000 ms, 40 ms gives
    // 20 ms.
    auto interval =
        std::clamp(timeout_ / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
    auto trimmed = std::chrono::steady_clock::now();
    while (!stopping_) {
      sweepWake_.wait_for(lock, interval);
      if (stopping_)
        break;
      // Released so that stopSweeping() can set the flag during a sweep; its wake-up is then
      // missed, but the loop condition sees the flag.
      lock.unlock();
      sweep();
      // Ended sessions and finished requests free what they used (results, a large header) in
      // many pieces across the connection threads' heaps, where it stays unless handed back: the
      // process would keep the peak of the worst minute for good.
      if (std::chrono::steady_clock::now() - trimmed > std::chrono::seconds(10)) {
        malloc_trim(0);
        trimmed = std::chrono::steady_clock::now();
      }
      lock.lock();
    }
  });
}

void SessionRegistry::stopSweeping() {
  {
    std::lock_guard lock(sweepMutex_);
    stopping_ = true;
  }
  sweepWake_.notify_all();
  // Not joinable when never started or already joined, so repeated calls do nothing more.
  if (sweeper_.joinable())
    sweeper_.join();
}

} // namespace web
