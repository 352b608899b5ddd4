#include "web/http/HangUp.h"

#include "web/http/Descriptors.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace web {

namespace {

int LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return -1;
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
  return -1;
}

bool Connected(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0;
}

} // namespace

void HangUpConnectionsTo(int port) {
  // An accepted connection has the listening port as its local port; the process's own client
  // connections to that port have it as their peer's port, and are left alone.
  for (int fd : OpenDescriptors())
    if (LocalPort(fd) == port && Connected(fd))
      ::shutdown(fd, SHUT_RDWR);
}

} // namespace web
