#pragma once

#include "web/Form.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace web {

// Base of the per-session module: what belongs to the session and not to its page.
class SessionModule {
public:
  virtual ~SessionModule() = default;
};

// One browser session: its module, its form and the lock under which its requests run one at a
// time.
class Session {
public:
  explicit Session(std::string id);
  ~Session();

  // The session whose request the calling thread is handling, or nullptr.
  static Session *current();

  const std::string &id() const { return id_; }
  SessionModule &module() const { return *module_; }
  Form &form() const { return *form_; }
  void setModule(std::unique_ptr<SessionModule> module) { module_ = std::move(module); }
  void setForm(std::unique_ptr<Form> form);

  std::mutex &lock() { return lock_; }
  void touch() { lastAccess_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  std::chrono::steady_clock::time_point lastAccess() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastAccess_));
  }

  // One event of the browser, under the caller's lock. The browser numbers its requests; a request
  // repeated after a lost answer gets the same answer again instead of running twice, and one
  // older than the last is answered with an error.
  std::string handleEvent(long long sequence, const json &request);

  // Downloads waiting for the browser, by token.
  std::string addDownload(Download download);
  bool takeDownload(const std::string &token, Download &out);

  // Makes this session current on the calling thread for the life of the guard.
  class Scope {
  public:
    explicit Scope(Session &session);
    ~Scope();

  private:
    Session *previous_;
  };

  // One request of the browser in this session: holds the session's lock, makes it current, and
  // counts as use at its start and at its end (so a long request does not leave it idle).
  class Request {
  public:
    explicit Request(Session &session);
    ~Request();

  private:
    Session &session_;
    std::lock_guard<std::mutex> lock_;
    Scope scope_;
  };

private:
  std::string id_;
  std::unique_ptr<SessionModule> module_;
  std::unique_ptr<Form> form_;
  std::mutex lock_;
  std::atomic<std::chrono::steady_clock::rep> lastAccess_;
  long long lastSequence_ = -1;
  std::map<int, Download> downloads_;
  int nextDownload_ = 1;
};

} // namespace web
