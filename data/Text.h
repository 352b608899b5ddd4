#pragma once

#include <string>
#include <string_view>

namespace data {

// Removes the characters of code 32 or below at both ends and nothing else: U+3000 and other
// non-ASCII white space are content. UTF-8 continuation bytes are never <= 32, so this is safe on
// UTF-8 text.
inline std::string Trim(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
    --end;
  return std::string(text.substr(begin, end - begin));
}

} // namespace data
