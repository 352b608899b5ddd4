#pragma once

#include "web/Log.h"
#include "web/controls/Form.h"

#include <atomic>
#include <chrono>
#include <filesystem>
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
  // The address of the browser that opened the session, for the history of its changes.
  const std::string &address() const { return address_; }
  void setAddress(std::string address) { address_ = std::move(address); }
  SessionModule &module() const { return *module_; }
  Form &form() const { return *form_; }
  void setModule(std::unique_ptr<SessionModule> module) { module_ = std::move(module); }
  void setForm(std::unique_ptr<Form> form);

  std::timed_mutex &lock() { return lock_; }
  void touch() { lastAccess_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  std::chrono::steady_clock::time_point lastAccess() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastAccess_));
  }

  // Requests running in the session or waiting for its lock; the sweeper leaves a busy session be.
  bool busy() const { return requests_ > 0; }
  // The page sent its first request; until then the session only holds a place.
  void markStarted() { started_ = true; }
  bool started() const { return started_; }
  std::chrono::steady_clock::time_point created() const { return created_; }

  // One event of the browser, under the caller's lock. The browser numbers its requests; a request
  // repeated after a lost answer gets the same answer again instead of running twice, and one
  // older than the last is answered with an error.
  std::string handleEvent(long long sequence, const json &request);
  // The session's page was loaded anew: its requests are numbered from the start again. Call
  // within a request of the session.
  void restartNumbering() { lastSequence_ = -1; }

  // Downloads waiting for the browser, by token.
  std::string addDownload(Download download);
  // Takes a waiting download: its bytes or its open file, or (file not empty) the file that holds
  // them, which the taker removes once sent.
  bool takeDownload(const std::string &token, Download &out, std::filesystem::path &file);
  // Keeps waiting downloads as files in folder rather than in memory: thirty sessions' exports of
  // the whole register would otherwise be held until fetched.
  void setDownloadFolder(std::filesystem::path folder) { downloadFolder_ = std::move(folder); }

  // Makes this session current on the calling thread for the life of the guard.
  class Scope {
  public:
    explicit Scope(Session &session);
    ~Scope();

  private:
    Session *previous_;
    log::TagScope tag_;
  };

  // One request of the browser in this session: holds the session's lock, makes it current, and
  // counts as use at its start and at its end (so a long request does not leave it idle). A request
  // queued behind a long one waits at most `wait`, so its thread is not held after the browser
  // has given up on it; then the constructor throws Busy.
  class Request {
  public:
    class Busy : public Error {
    public:
      using Error::Error;
    };
    explicit Request(Session &session,
                     std::chrono::milliseconds wait = std::chrono::milliseconds::max());
    ~Request();

  private:
    struct Count {
      explicit Count(Session &session);
      ~Count();
      Session &session;
    };
    Session &session_;
    Count count_;
    std::unique_lock<std::timed_mutex> lock_;
    Scope scope_;
  };

private:
  std::string id_;
  std::string address_;
  std::unique_ptr<SessionModule> module_;
  std::unique_ptr<Form> form_;
  std::timed_mutex lock_;
  std::atomic<std::chrono::steady_clock::rep> lastAccess_;
  std::atomic<int> requests_{0};
  std::atomic<bool> started_{false};
  const std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  long long lastSequence_ = -1;
  struct Waiting {
    Download download;          // the bytes or an open file, unless they are in file
    std::filesystem::path file; // where the bytes wait, when kept on disk
  };
  std::map<int, Waiting> downloads_;
  std::filesystem::path downloadFolder_;
  int nextDownload_ = 1;
};

} // namespace web
