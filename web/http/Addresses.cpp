/*
 * Walks the system's interface list once and turns each usable IPv4 address into a URL; if
 * getifaddrs fails, the result is empty, as when none qualifies.
 */
#include "web/http/Addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

namespace web {

std::vector<std::string> ReachableAddresses(int port) {
  std::vector<std::string> urls;
  const std::string suffix = ":" + std::to_string(port) + "/";
  ifaddrs *list = nullptr;
  if (getifaddrs(&list) == 0) {
    // Frees the whole list at scope exit, even if building a string throws.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
          (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
        continue;
      // 127.0.0.0/8 is this computer whatever interface carries it.
      const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
      if ((ntohl(address->sin_addr.s_addr) >> 24) == 127)
        continue;
      char text[INET_ADDRSTRLEN] = {};
      if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr)
        urls.push_back("http://" + std::string(text) + suffix);
    }
  }
  return urls;
}

} // namespace web
