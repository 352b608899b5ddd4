#pragma once

#include "web/Error.h"
#include "web/Json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace web {

// Limits on what one browser request may carry. Each is far above anything the page sends (an
// event is a few hundred bytes, its JSON three or four levels deep); they exist so that a made-up
// request costs bounded memory and time.
struct RequestLimits {
  static constexpr std::size_t kMaxEventBytes = 4 * 1024 * 1024;
  static constexpr int kMaxJsonDepth = 64;
  // Names and other texts from the browser are echoed in errors only this far.
  static constexpr std::size_t kMaxEchoBytes = web::kMaxEchoBytes;
};

// The deepest nesting of arrays and objects in a JSON text, counted without building anything, so
// that a body nested a hundred thousand deep is refused before the parser and the code after it
// (which copy and print recursively) ever see it. Brackets inside strings do not count.
int JsonNestingDepth(std::string_view text);

// An event body as a JSON object. Throws web::Error with a message the browser can show when the
// body is too large, nested too deep, not JSON or not an object.
json ParseEventBody(std::string_view body);

} // namespace web
