#pragma once

#include <string>
#include <vector>

namespace web {

// The addresses other computers can use to reach a server listening on every IPv4 interface at
// port: "http://<address>:<port>/" for each interface that is up, not loopback, in the order the
// system lists them, then the loopback address for this computer itself.
std::vector<std::string> ReachableAddresses(int port);

} // namespace web
