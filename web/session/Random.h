#pragma once

#include <string>

namespace web {

// bytes random bytes from the system's random source, as lower-case hex digits; for session ids
// and the names of stored uploads.
std::string RandomHex(int bytes);

} // namespace web
