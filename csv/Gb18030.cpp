#include "csv/Gb18030.h"

#include "csv/Iconv.h"

#include <array>
#include <cstdint>

namespace csv {
namespace {

constexpr const char *kGb18030 = "GB18030";

struct Code {
  char32_t character;
  std::array<unsigned char, 4> bytes;
  std::size_t length;
};

// The four-byte code with this linear index: bytes b1 b2 b3 b4 count as a number with digits of
// 126 (b1 from 0x81), 10 (b2 from 0x30), 126 (b3 from 0x81) and 10 (b4 from 0x30).
constexpr Code FourByte(char32_t character, std::uint32_t index) {
  const unsigned char b4 = 0x30 + index % 10;
  index /= 10;
  const unsigned char b3 = 0x81 + index % 126;
  index /= 126;
  const unsigned char b2 = 0x30 + index % 10;
  index /= 10;
  const unsigned char b1 = 0x81 + index;
  return {character, {b1, b2, b3, b4}, 4};
}

// Characters outside the BMP start at linear index 189000 (the code 90308130).
constexpr Code Supplementary(char32_t character) {
  return FourByte(character, 189000 + (character - 0x10000));
}

constexpr Code TwoByte(char32_t character, unsigned char lead, unsigned char trail) {
  return {character, {lead, trail, 0, 0}, 2};
}

constexpr std::array<Code, 30> kOwnCodes = {
    // Vertical punctuation in the private-use area: 84318236..84318335 (linear 39076..39085).
    FourByte(0xE78D, 39076), FourByte(0xE78E, 39077), FourByte(0xE78F, 39078),
    FourByte(0xE790, 39079), FourByte(0xE791, 39080), FourByte(0xE792, 39081),
    FourByte(0xE793, 39082), FourByte(0xE794, 39083), FourByte(0xE795, 39084),
    FourByte(0xE796, 39085),
    // Ideographs in the private-use area: 82359037..82359134 (linear 19057..19064).
    FourByte(0xE81E, 19057), FourByte(0xE826, 19058), FourByte(0xE82B, 19059),
    FourByte(0xE82C, 19060), FourByte(0xE832, 19061), FourByte(0xE843, 19062),
    FourByte(0xE854, 19063), FourByte(0xE864, 19064),
    // Private-use ideographs that keep their two-byte codes, and the characters glibc gives
    // those codes to.
    TwoByte(0xE816, 0xFE, 0x51), TwoByte(0xE817, 0xFE, 0x52), TwoByte(0xE818, 0xFE, 0x53),
    TwoByte(0xE831, 0xFE, 0x6C), TwoByte(0xE83B, 0xFE, 0x76), TwoByte(0xE855, 0xFE, 0x91),
    Supplementary(0x20087), Supplementary(0x20089), Supplementary(0x200CC), Supplementary(0x215D7),
    Supplementary(0x2298F), Supplementary(0x241FE)};

const Code *OwnCodeOf(char32_t character) {
  if (character < 0xE78D || (character > 0xE864 && character < 0x20087) || character > 0x241FE)
    return nullptr;
  for (const Code &code : kOwnCodes)
    if (code.character == character)
      return &code;
  return nullptr;
}

const Code *OwnCodeAt(std::string_view bytes) {
  const unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (lead != 0x82 && lead != 0x84 && lead != 0xFE && lead != 0x95 && lead != 0x96)
    return nullptr;
  for (const Code &code : kOwnCodes)
    if (bytes.size() == code.length &&
        bytes == std::string_view(reinterpret_cast<const char *>(code.bytes.data()), code.length))
      return &code;
  return nullptr;
}

void AppendUtf8(char32_t c, std::string &out) {
  if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  }
  out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (c & 0x3F));
}

// The length of the GB18030 character starting at bytes[i], as far as its bytes' ranges tell; a
// byte that starts no character counts as one, and glibc reports it.
std::size_t Gb18030Length(std::string_view bytes, std::size_t i) {
  const unsigned char lead = static_cast<unsigned char>(bytes[i]);
  if (lead < 0x81 || lead == 0xFF || i + 1 >= bytes.size())
    return 1;
  const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
  if (second >= 0x30 && second <= 0x39)
    return i + 3 < bytes.size() ? 4 : 1;
  return 2;
}

} // namespace

std::string Gb18030FromUtf8(std::string_view utf8) {
  Iconv iconv(kGb18030, "UTF-8");
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 2 + 16);
  std::size_t pending = 0; // start of the text not yet handed to glibc
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Every character of ours is three bytes starting EE or four bytes starting F0.
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    if ((lead != 0xEE && lead != 0xF0) || i + (lead == 0xEE ? 2 : 3) >= n)
      continue;
    auto at = [&](std::size_t k) { return static_cast<char32_t>(utf8[i + k] & 0x3F); };
    const char32_t character =
        lead == 0xEE ? (0xE << 12) | (at(1) << 6) | at(2) : (at(1) << 12) | (at(2) << 6) | at(3);
    const Code *code = OwnCodeOf(character);
    if (code == nullptr)
      continue;
    // A malformed sequence that only looks like one of ours is left to glibc, which reports it.
    const std::size_t length = lead == 0xEE ? 3 : 4;
    bool wellFormed = true;
    for (std::size_t k = 1; k < length; ++k)
      wellFormed = wellFormed && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!wellFormed)
      continue;
    iconv.append(utf8.substr(pending, i - pending), out, pending);
    out.append(reinterpret_cast<const char *>(code->bytes.data()), code->length);
    i += length - 1;
    pending = i + 1;
  }
  iconv.append(utf8.substr(pending), out, pending);
  return out;
}

std::string Utf8FromGb18030(std::string_view bytes) {
  Iconv iconv("UTF-8", kGb18030);
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  std::size_t pending = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = Gb18030Length(bytes, i);
    const Code *code = length > 1 ? OwnCodeAt(bytes.substr(i, length)) : nullptr;
    if (code != nullptr) {
      iconv.append(bytes.substr(pending, i - pending), out, pending);
      AppendUtf8(code->character, out);
      pending = i + length;
    }
    i += length;
  }
  iconv.append(bytes.substr(pending), out, pending);
  return out;
}

} // namespace csv
