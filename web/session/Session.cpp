#include "web/session/Session.h"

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
  form_.reset();
  module_.reset();
}

Session *Session::current() {
  return currentSession;
}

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
  // Only the newest few stay: a page fetches its download right after the answer arrives.
  if (downloads_.size() >= 4)
    downloads_.erase(downloads_.begin());
  int token = nextDownload_++;
  downloads_[token] = std::move(download);
  return std::to_string(token);
}

bool Session::takeDownload(const std::string &token, Download &out) {
  if (token.empty() || token.size() > 9 ||
      token.find_first_not_of("0123456789") != std::string::npos)
    return false;
  auto it = downloads_.find(std::stoi(token));
  if (it == downloads_.end())
    return false;
  out = std::move(it->second);
  downloads_.erase(it);
  return true;
}

} // namespace web
