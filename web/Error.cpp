#include "web/Error.h"

namespace web {

std::string EchoText(std::string_view text) {
  if (text.size() <= kMaxEchoBytes)
    return std::string(text);
  std::size_t end = kMaxEchoBytes;
  // Back up over continuation bytes so a multi-byte character is kept whole or dropped whole.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end)) + "…";
}

} // namespace web
