#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace data {

// Removes the characters of code 32 or below at both ends and nothing else: U+3000 and other
// non-ASCII white space are content. UTF-8 continuation bytes are never <= 32, so this is safe on
// UTF-8 text. The view looks into text: what an import uses on lines of any length.
inline std::string_view TrimView(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32)
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32)
    --end;
  return text.substr(begin, end - begin);
}
inline std::string Trim(std::string_view text) {
  return std::string(TrimView(text));
}

// Offset of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), or npos.
inline std::size_t FindInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned lowest, highest = 0xBF; // allowed range of the second byte
    unsigned char second = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, lowest = c == 0xE0 ? 0xA0 : 0x80;
      if (c == 0xED)
        highest = 0x9F; // U+D800..U+DFFF are surrogates, not characters
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, lowest = c == 0xF0 ? 0x90 : 0x80;
      if (c == 0xF4)
        highest = 0x8F;
    } else {
      return i;
    }
    if (i + length > n || second < lowest || second > highest)
      return i;
    for (std::size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return i;
    i += length;
  }
  return std::string_view::npos;
}

// The text with A-Z made a-z; every other byte stays as it is.
inline std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A whole number written as an optional sign ('+' or '-') and decimal digits, nothing else (no
// blanks, no fraction); none when the text is not one or is beyond the 64-bit range.
inline std::optional<std::int64_t> ParseInteger(std::string_view text) {
  // from_chars takes a minus sign but not a plus sign.
  if (!text.empty() && text.front() == '+' && (text.size() < 2 || text[1] != '-'))
    text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// SQL identifiers compare without regard to ASCII case.
inline bool EqualsAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
      return false;
  }
  return true;
}

// An identifier as a quoted SQL name; only names of the schema reach statements this way.
inline std::string QuoteIdentifier(std::string_view identifier) {
  std::string out = "\"";
  for (char c : identifier) {
    if (c == '"')
      out += '"';
    out += c;
  }
  out += '"';
  return out;
}

} // namespace data
