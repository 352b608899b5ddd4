#include "web/http/ConnectionGuard.h"

#include "web/http/Descriptors.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace web {

namespace {

constexpr std::chrono::milliseconds kInterval{250};

struct Peer {
  int fd;
  std::string address;
  std::string key; // address:port
};

std::string PeerKey(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET)
    return "";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

// The connections accepted on port: their local port is the listening one and they have a peer.
// The process's own client connections to that port have it as their peer's port instead.
std::vector<Peer> Accepted(int port) {
  std::vector<Peer> peers;
  for (int fd : OpenDescriptors()) {
    sockaddr_in local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != port)
      continue;
    std::string key = PeerKey(fd);
    if (key.empty())
      continue;
    peers.push_back({fd, key.substr(0, key.rfind(':')), std::move(key)});
  }
  return peers;
}

} // namespace

ConnectionGuard::ConnectionGuard(std::chrono::milliseconds headerDeadline, int perAddress)
    : deadline_(headerDeadline), perAddress_(perAddress) {}

ConnectionGuard::~ConnectionGuard() {
  stop();
}

void ConnectionGuard::start(int port) {
  port_ = port;
  thread_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
      lock.unlock();
      check();
      lock.lock();
    }
  });
}

void ConnectionGuard::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void ConnectionGuard::requestStarted(const std::string &address, int port) {
  std::lock_guard lock(mutex_);
  seen_[address + ":" + std::to_string(port)].inRequest = true;
}

void ConnectionGuard::answerWritten(const std::string &address, int port) {
  std::lock_guard lock(mutex_);
  Seen &seen = seen_[address + ":" + std::to_string(port)];
  seen.inRequest = false;
  seen.since = std::chrono::steady_clock::now();
}

void ConnectionGuard::check() {
  const std::vector<Peer> peers = Accepted(port_);
  const auto now = std::chrono::steady_clock::now();
  std::vector<const Peer *> hangUp;
  {
    std::lock_guard lock(mutex_);
    for (auto &[key, seen] : seen_)
      seen.present = false;
    std::map<std::string,
             std::vector<std::pair<std::chrono::steady_clock::time_point, const Peer *>>>
        waitingByAddress;
    std::map<std::string, int> byAddress;
    for (const Peer &peer : peers) {
      auto [it, added] = seen_.try_emplace(peer.key);
      Seen &seen = it->second;
      if (added)
        seen.since = now;
      seen.present = true;
      ++byAddress[peer.address];
      if (seen.inRequest)
        continue;
      if (now - seen.since > deadline_)
        hangUp.push_back(&peer);
      else
        waitingByAddress[peer.address].emplace_back(seen.since, &peer);
    }
    // Beyond an address's limit, its newest connections that wait for headers go first.
    for (auto &[address, waiting] : waitingByAddress) {
      int excess = byAddress[address] - perAddress_;
      std::sort(waiting.begin(), waiting.end(),
                [](const auto &a, const auto &b) { return a.first > b.first; });
      for (std::size_t i = 0; excess > 0 && i < waiting.size(); ++i, --excess)
        hangUp.push_back(waiting[i].second);
    }
    std::erase_if(seen_, [](const auto &entry) { return !entry.second.present; });
  }
  // A shut-down socket ends its thread's read at once; the thread then closes it as usual. The
  // descriptor is looked at again first: its connection may have ended and the number been reused.
  for (const Peer *peer : hangUp)
    if (PeerKey(peer->fd) == peer->key)
      ::shutdown(peer->fd, SHUT_RDWR);
}

} // namespace web
