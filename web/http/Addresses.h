#pragma once

#include <string>
#include <vector>

namespace web {

// The addresses other computers can use to reach a server listening on every IPv4 interface at
// port: "http://<address>:<port>/" for each interface that is up and not loopback, in the order the
// system lists them. Loopback addresses are left out: no other computer can use them. Empty when
// the computer has no other address.
std::vector<std::string> ReachableAddresses(int port);

} // namespace web
