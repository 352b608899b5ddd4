#pragma once

// What both the data layer (the shared rows' JSON) and the web layer (a grid's own rows) write the
// same way. This folder includes nothing of ours, and every folder may include it.

#include <string>
#include <string_view>

namespace base {

// Which bytes a JSON string literal cannot carry as they are: the quote, the backslash, control
// characters, and '<' and '>' (kept out so the text may sit inside HTML).
struct JsonEscapeTable {
  bool escape[256] = {};
  constexpr JsonEscapeTable() {
    for (int c = 0; c < 0x20; ++c)
      escape[c] = true;
    escape[static_cast<unsigned char>('"')] = true;
    escape[static_cast<unsigned char>('\\')] = true;
    escape[static_cast<unsigned char>('<')] = true;
    escape[static_cast<unsigned char>('>')] = true;
  }
};
inline constexpr JsonEscapeTable kJsonEscape;

inline void AppendJsonEscaped(std::string &out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  switch (c) {
  case '"':
    out += "\\\"";
    break;
  case '\\':
    out += "\\\\";
    break;
  case '\n':
    out += "\\n";
    break;
  case '\r':
    out += "\\r";
    break;
  case '\t':
    out += "\\t";
    break;
  default:
    out += "\\u00";
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
}

// Appends text as a JSON string literal: '<' and '>' escaped too, so the result may sit in HTML.
inline void AppendJsonString(std::string &out, std::string_view text) {
  // Runs of plain bytes (all of a Chinese text) are copied in one piece.
  out.push_back('"');
  const char *p = text.data();
  const char *const end = p + text.size();
  while (p != end) {
    const char *run = p;
    while (p != end && !kJsonEscape.escape[static_cast<unsigned char>(*p)])
      ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p != end)
      AppendJsonEscaped(out, static_cast<unsigned char>(*p++));
  }
  out.push_back('"');
}

} // namespace base
