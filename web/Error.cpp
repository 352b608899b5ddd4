/*
 * Cuts browser text for errors with the log's own shortening.
 */
#include "web/Error.h"

#include "web/Log.h"

namespace web {

std::string EchoText(std::string_view text) {
  return log::Shorten(text, kMaxEchoBytes);
}

} // namespace web
