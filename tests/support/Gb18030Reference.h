#pragma once

// GB18030 bytes of UTF-8 text worked out apart from the code under test, so that a test compares
// what the export writes with bytes it did not make itself: glibc's iconv called directly for the
// basic plane, the standard's arithmetic for the planes above it (their four-byte codes run in
// order from 90308130), and the standard's codes written out for the thirty characters that glibc
// refuses or gives other codes.

#include <iconv.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace reference {

// The four bytes of the index-th four-byte code (81308130 is index 0).
inline std::string Gb18030FourByte(std::uint32_t index) {
  std::string out(4, '\0');
  out[3] = static_cast<char>(0x30 + index % 10);
  index /= 10;
  out[2] = static_cast<char>(0x81 + index % 126);
  index /= 126;
  out[1] = static_cast<char>(0x30 + index % 10);
  index /= 10;
  out[0] = static_cast<char>(0x81 + index);
  return out;
}

// The standard's code of a private-use character that glibc cannot write, or "" for the others.
inline std::string Gb18030PrivateUse(char32_t c) {
  if (c >= 0xE78D && c <= 0xE796)
    return Gb18030FourByte(39076 + (c - 0xE78D));
  const char32_t vertical[] = {0xE81E, 0xE826, 0xE82B, 0xE82C, 0xE832, 0xE843, 0xE854, 0xE864};
  for (std::uint32_t i = 0; i < 8; ++i)
    if (c == vertical[i])
      return Gb18030FourByte(19057 + i);
  const struct {
    char32_t c;
    const char *code;
  } twoByte[] = {{0xE816, "\xFE\x51"}, {0xE817, "\xFE\x52"}, {0xE818, "\xFE\x53"},
                 {0xE831, "\xFE\x6C"}, {0xE83B, "\xFE\x76"}, {0xE855, "\xFE\x91"}};
  for (const auto &t : twoByte)
    if (c == t.c)
      return t.code;
  return "";
}

// Reads one character of valid UTF-8 at s[i], moving i past it.
inline char32_t NextUtf8(std::string_view s, std::size_t &i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t c;
  std::size_t n;
  if (byte(0) < 0x80) {
    c = byte(0), n = 1;
  } else if (byte(0) < 0xE0) {
    c = byte(0) & 0x1F, n = 2;
  } else if (byte(0) < 0xF0) {
    c = byte(0) & 0x0F, n = 3;
  } else {
    c = byte(0) & 0x07, n = 4;
  }
  for (std::size_t k = 1; k < n; ++k)
    c = c << 6 | (byte(k) & 0x3F);
  i += n;
  return c;
}

// GB18030 of valid UTF-8 text.
inline std::string Gb18030(std::string_view utf8) {
  iconv_t cd = ::iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error("glibc has no GB18030 converter");
  std::string out;
  out.reserve(utf8.size() * 2);
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t start = i;
    const char32_t c = NextUtf8(utf8, i);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c >= 0x10000) {
      out += Gb18030FourByte(189000 + (c - 0x10000));
    } else if (std::string code = Gb18030PrivateUse(c); !code.empty()) {
      out += code;
    } else {
      char in[4], buffer[8];
      const std::size_t length = i - start;
      utf8.copy(in, length, start);
      char *from = in, *to = buffer;
      std::size_t left = length, room = sizeof buffer;
      if (::iconv(cd, &from, &left, &to, &room) == static_cast<std::size_t>(-1)) {
        ::iconv_close(cd);
        throw std::runtime_error("glibc cannot write U+" + std::to_string(c));
      }
      out.append(buffer, static_cast<std::size_t>(to - buffer));
    }
  }
  ::iconv_close(cd);
  return out;
}

} // namespace reference
