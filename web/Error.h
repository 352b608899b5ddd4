#pragma once

// What the controls and the request boundary both need to refuse a request: the web layer's
// exception and the way a text from the browser is quoted in its message.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace web {

// The one exception type of the web layer: a request the browser should not have sent (unknown
// control, malformed value). The request boundary turns it, like any other exception from a
// handler, into the error the browser shows; the session lives on.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Names and other texts from the browser are echoed in errors only this far.
inline constexpr std::size_t kMaxEchoBytes = 64;

// A text from the browser, cut for an error message: at most kMaxEchoBytes bytes, never in the
// middle of a UTF-8 character, with "…" when something was cut.
std::string EchoText(std::string_view text);

} // namespace web
