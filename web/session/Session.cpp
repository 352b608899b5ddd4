#include "web/session/Session.h"

#include "web/session/Random.h"

#include <fstream>
#include <unistd.h>

namespace web {

namespace {
thread_local Session *currentSession = nullptr;
}

Session::Session(std::string id) : id_(std::move(id)) {
  touch();
}

Session::~Session() {
  // The page goes before the module: its query objects use the module's connection.
  Scope scope(*this);
  // Reset here, not left to member destruction, which would come after scope has ended and the
  // session is no longer current.
  form_.reset();
  module_.reset();
  std::error_code ec;
  for (auto &[token, waiting] : downloads_)
    if (!waiting.file.empty())
      std::filesystem::remove(waiting.file, ec);
}

Session *Session::current() {
  return currentSession;
}

// Remembers the session that was current before, so scopes can nest, as when handleEvent opens one
// inside a Request's.
Session::Scope::Scope(Session &session) : previous_(currentSession), tag_(session.id()) {
  currentSession = &session;
}
Session::Scope::~Scope() {
  currentSession = previous_;
}

Session::Request::Count::Count(Session &counted) : session(counted) {
  ++session.requests_;
}
Session::Request::Count::~Count() {
  --session.requests_;
}

namespace {

std::unique_lock<std::timed_mutex> LockWithin(std::timed_mutex &mutex,
                                              std::chrono::milliseconds wait) {
  // The largest wait means no limit; added to the clock's present time it would overflow, so it
  // takes the plain lock.
  if (wait == std::chrono::milliseconds::max())
    return std::unique_lock(mutex);
  std::unique_lock lock(mutex, wait);
  if (!lock.owns_lock())
    throw Session::Request::Busy("the previous request of this page is still running; this one "
                                 "was given up after " +
                                 std::to_string(wait.count() / 1000) + " s");
  return lock;
}

} // namespace

// When the wait runs out, Busy leaves from the initializer list, so neither touch() below runs for
// that request.
Session::Request::Request(Session &session, std::chrono::milliseconds wait)
    : session_(session), count_(session), lock_(LockWithin(session.lock(), wait)), scope_(session) {
  session_.touch();
}
Session::Request::~Request() {
  session_.touch();
}

void Session::setForm(std::unique_ptr<Form> form) {
  form_ = std::move(form);
  form_->storeDownload = [this](Download download) {
    return "/s/" + id_ + "/download/" + addDownload(std::move(download));
  };
}

// With 7 as the last sequence, another 7 only renders again, 6 is refused and 8 runs. A negative
// sequence skips these checks and is not recorded.
std::string Session::handleEvent(long long sequence, const json &request) {
  if (sequence >= 0 && sequence == lastSequence_)
    return form_->renderAgain();
  if (sequence >= 0 && sequence < lastSequence_)
    return form_->errorAnswer("an old request arrived after a newer one");
  Scope scope(*this);
  std::string answer = form_->handle(request);
  if (sequence >= 0)
    lastSequence_ = sequence;
  return answer;
}

std::string Session::addDownload(Download download) {
  std::error_code ec;
  // Only the newest few stay: a page fetches its download right after the answer arrives.
  if (downloads_.size() >= 4) {
    if (!downloads_.begin()->second.file.empty())
      std::filesystem::remove(downloads_.begin()->second.file, ec);
    downloads_.erase(downloads_.begin());
  }
  Waiting waiting{std::move(download), {}};
  // A file held open waits as it is: it takes no memory, and a copy would be a second write.
  if (!downloadFolder_.empty() && !waiting.download.file.isOpen()) {
    // Named as an upload is, so a killed server's leftovers go at the next start.
    const std::filesystem::path file = downloadFolder_ / ("upload-" + std::to_string(::getpid()) +
                                                          "-" + RandomHex(16) + ".download");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(waiting.download.bytes.data(),
              static_cast<std::streamsize>(waiting.download.bytes.size()));
    out.close();
    if (out) {
      waiting.file = file;
      std::string().swap(waiting.download.bytes);
    } else {
      std::filesystem::remove(file, ec); // a full disk: the download waits in memory instead
    }
  }
  int token = nextDownload_++;
  downloads_[token] = std::move(waiting);
  return std::to_string(token);
}

bool Session::takeDownload(const std::string &token, Download &out, std::filesystem::path &file) {
  // At most nine digits, so std::stoi can neither throw nor overflow: 999999999 fits an int.
  if (token.empty() || token.size() > 9 ||
      token.find_first_not_of("0123456789") != std::string::npos)
    return false;
  auto it = downloads_.find(std::stoi(token));
  if (it == downloads_.end())
    return false;
  out = std::move(it->second.download);
  // The caller now owns the file: with the entry erased, the destructor no longer removes it. An
  // empty path means the bytes are in out.
  file = std::move(it->second.file);
  downloads_.erase(it);
  return true;
}

} // namespace web
