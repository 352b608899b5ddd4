#include "csv/Gb18030.h"

#include "csv/Iconv.h"
#include "csv/Utf8.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <memory>
#include <vector>

namespace csv {

// Output written straight into the end of a string, which is lengthened a piece at a time ahead
// of the bytes and cut back to them by flush: no staging copy, and the memory is touched in the
// order it is written.
class PieceWriter {
public:
  static constexpr std::size_t kPiece = 1 << 16;
  explicit PieceWriter(std::string &out) : out_(out), used_(out.size()) {}

  // Room for one more character of up to four bytes; valid until the next call.
  char *room() {
    if (out_.size() - used_ < 4)
      out_.resize(out_.size() + kPiece);
    return out_.data() + used_;
  }
  void advance(std::size_t n) { used_ += n; }
  void flush() { out_.resize(used_); }

private:
  std::string &out_;
  std::size_t used_;
};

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

// Four-byte codes below this linear index are characters of the BMP; from kFirstSupplementary on,
// the codes run through U+10000..U+10FFFF in order.
constexpr std::uint32_t kBmpFourByteCodes = 39420;
constexpr std::uint32_t kFirstSupplementary = 189000;
constexpr std::size_t kTwoByteTrails = 0xFF - 0x40; // trail bytes 40..FE (7F among them, unused)

std::uint32_t LinearIndex(unsigned char b1, unsigned char b2, unsigned char b3, unsigned char b4) {
  return ((static_cast<std::uint32_t>(b1 - 0x81) * 10 + (b2 - 0x30)) * 126 + (b3 - 0x81)) * 10 +
         (b4 - 0x30);
}

// The codes packed into one number the way they are written: lead << 8 | trail for two bytes,
// b1 << 24 | … | b4 for four.
std::uint32_t Packed(const unsigned char *bytes, std::size_t length) {
  std::uint32_t packed = 0;
  for (std::size_t k = 0; k < length; ++k)
    packed = packed << 8 | bytes[k];
  return packed;
}

// The one character of well-formed UTF-8 at the start of bytes and its length, or length 0.
struct Decoded {
  char32_t character;
  std::size_t length;
};
Decoded OneUtf8Character(const unsigned char *s, std::size_t n) {
  const unsigned char c = s[0];
  if (c >= 0xC2 && c <= 0xDF && n >= 2 && (s[1] & 0xC0) == 0x80)
    return {static_cast<char32_t>((c & 0x1F) << 6 | (s[1] & 0x3F)), 2};
  if (c >= 0xE0 && c <= 0xEF && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80) {
    const char32_t character = (c & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F);
    if (character < 0x800 || (character >= 0xD800 && character <= 0xDFFF))
      return {0, 0};
    return {character, 3};
  }
  if (c >= 0xF0 && c <= 0xF4 && n >= 4 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
      (s[3] & 0xC0) == 0x80) {
    const char32_t character =
        (c & 0x07) << 18 | (s[1] & 0x3F) << 12 | (s[2] & 0x3F) << 6 | (s[3] & 0x3F);
    if (character < 0x10000 || character > 0x10FFFF)
      return {0, 0};
    return {character, 4};
  }
  return {0, 0};
}

// Both directions of the code page as lookup tables, filled once from glibc a character at a time
// and then given our own codes. A zero entry is a character or code the tables do not know; the
// conversions then leave the whole text to the glibc path, which converts or reports it.
struct Tables {
  std::array<std::uint32_t, 0x10000> encode{}; // BMP character -> packed code (two or four bytes)
  std::array<char32_t, 126 * kTwoByteTrails> twoByte{}; // (lead - 81) * 191 + (trail - 40)
  std::array<char32_t, kBmpFourByteCodes> fourByte{};   // linear index -> character

  Tables() {
    iconv_t toGb = iconv_open(kGb18030, "UTF-8");
    iconv_t fromGb = iconv_open("UTF-8", kGb18030);
    if (toGb != reinterpret_cast<iconv_t>(-1) && fromGb != reinterpret_cast<iconv_t>(-1)) {
      fill(toGb, fromGb);
      for (const Code &code : kOwnCodes)
        give(code);
    }
    if (toGb != reinterpret_cast<iconv_t>(-1))
      iconv_close(toGb);
    if (fromGb != reinterpret_cast<iconv_t>(-1))
      iconv_close(fromGb);
  }

private:
  // One character's conversion; the number of bytes written, 0 when glibc refuses it.
  static std::size_t Convert(iconv_t cd, const char *in, std::size_t length, char *out) {
    char *inPtr = const_cast<char *>(in);
    char *outPtr = out;
    std::size_t inLeft = length, outLeft = 8;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
        inLeft != 0)
      return 0;
    return static_cast<std::size_t>(outPtr - out);
  }

  // Single characters (or codes) converted in as few glibc calls as glibc refuses some: unit k
  // is in[starts[k] .. starts[k + 1]), and take(k, output, length) gets what it became, length 0
  // when refused. Output that does not split into one character per unit (each character's
  // length told by lengthOf) is converted again a unit at a time.
  template <typename LengthOf, typename Take>
  static void ConvertEach(iconv_t cd, const std::string &in, const std::vector<std::size_t> &starts,
                          LengthOf lengthOf, Take take) {
    const std::size_t units = starts.size() - 1;
    std::vector<char> out(in.size() * 4 + 16); // no character of either side grows beyond that
    auto oneByOne = [&](std::size_t from, std::size_t to) {
      char one[8];
      for (std::size_t k = from; k < to; ++k)
        take(k, one, Convert(cd, in.data() + starts[k], starts[k + 1] - starts[k], one));
    };
    for (std::size_t k = 0; k < units;) {
      char *inPtr = const_cast<char *>(in.data()) + starts[k];
      std::size_t inLeft = in.size() - starts[k];
      char *outPtr = out.data();
      std::size_t outLeft = out.size();
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const bool refused =
          iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1);
      const int error = errno;
      const std::size_t consumed = static_cast<std::size_t>(inPtr - in.data());
      std::size_t end = k; // units k .. end - 1 are the ones glibc took
      while (end < units && starts[end + 1] <= consumed)
        ++end;
      std::vector<std::size_t> lengths;
      std::size_t at = 0;
      const std::size_t written = static_cast<std::size_t>(outPtr - out.data());
      for (std::size_t j = k; j < end && at < written; ++j) {
        lengths.push_back(
            lengthOf(reinterpret_cast<const unsigned char *>(out.data() + at), written - at));
        at += lengths.back();
      }
      if (lengths.size() == end - k && at == written) {
        at = 0;
        for (std::size_t j = k; j < end; ++j) {
          take(j, out.data() + at, lengths[j - k]);
          at += lengths[j - k];
        }
      } else {
        oneByOne(k, end);
      }
      if (!refused || end >= units)
        break;
      if (error == EILSEQ && consumed == starts[end]) {
        take(end, nullptr, 0);
        k = end + 1;
      } else {
        oneByOne(end, units);
        break;
      }
    }
  }

  // The length of the character at the start of GB18030 or UTF-8 output.
  static std::size_t Gb18030CharLength(const unsigned char *s, std::size_t n) {
    const std::size_t length = s[0] < 0x80 ? 1 : n > 1 && s[1] >= 0x30 && s[1] <= 0x39 ? 4 : 2;
    return std::min(length, n);
  }
  static std::size_t Utf8CharLength(const unsigned char *s, std::size_t n) {
    const std::size_t length = s[0] < 0xC0 ? 1 : s[0] < 0xE0 ? 2 : s[0] < 0xF0 ? 3 : 4;
    return std::min(length, n);
  }

  // The one character glibc decoded a code to, or 0.
  static char32_t ReadBack(const char *utf8, std::size_t length) {
    if (length == 0)
      return 0;
    const Decoded d = OneUtf8Character(reinterpret_cast<const unsigned char *>(utf8), length);
    return d.length == length ? d.character : 0;
  }

  void fill(iconv_t toGb, iconv_t fromGb) {
    std::string in;
    std::vector<std::size_t> starts;
    std::vector<char32_t> characters;
    for (char32_t c = 0x80; c < 0x10000; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF)
        continue;
      starts.push_back(in.size());
      characters.push_back(c);
      char utf8[4];
      in.append(utf8, PutUtf8(c, utf8));
    }
    starts.push_back(in.size());
    ConvertEach(toGb, in, starts, Gb18030CharLength,
                [&](std::size_t k, const char *out, std::size_t length) {
                  if (length == 2 || length == 4)
                    encode[characters[k]] =
                        Packed(reinterpret_cast<const unsigned char *>(out), length);
                });

    in.clear();
    starts.clear();
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead)
      for (unsigned trail = 0x40; trail <= 0xFE; ++trail)
        if (trail != 0x7F) {
          starts.push_back(in.size());
          in += static_cast<char>(lead);
          in += static_cast<char>(trail);
        }
    starts.push_back(in.size());
    ConvertEach(fromGb, in, starts, Utf8CharLength,
                [&](std::size_t k, const char *out, std::size_t length) {
                  const auto *code = reinterpret_cast<const unsigned char *>(in.data() + starts[k]);
                  twoByte[(code[0] - 0x81) * kTwoByteTrails + (code[1] - 0x40)] =
                      ReadBack(out, length);
                });

    in.clear();
    starts.clear();
    for (std::uint32_t index = 0; index < kBmpFourByteCodes; ++index) {
      starts.push_back(in.size());
      const Code code = FourByte(0, index);
      in.append(reinterpret_cast<const char *>(code.bytes.data()), 4);
    }
    starts.push_back(in.size());
    ConvertEach(fromGb, in, starts, Utf8CharLength,
                [&](std::size_t k, const char *out, std::size_t length) {
                  fourByte[k] = ReadBack(out, length);
                });
  }

  void give(const Code &code) {
    if (code.character < 0x10000)
      encode[code.character] = Packed(code.bytes.data(), code.length);
    const unsigned char *b = code.bytes.data();
    if (code.length == 2)
      twoByte[(b[0] - 0x81) * kTwoByteTrails + (b[1] - 0x40)] = code.character;
    else if (const std::uint32_t index = LinearIndex(b[0], b[1], b[2], b[3]);
             index < kBmpFourByteCodes)
      fourByte[index] = code.character;
    // Our supplementary codes are the standard's linear ones, which the conversions compute.
  }
};

const Tables &TheTables() {
  static const std::unique_ptr<const Tables> tables = std::make_unique<const Tables>();
  return *tables;
}

// Output straight into memory with room enough for all of it.
class RawWriter {
public:
  explicit RawWriter(char *out) : next_(out) {}
  char *room() { return next_; }
  void advance(std::size_t n) { next_ += n; }
  char *end() const { return next_; }

private:
  char *next_;
};

// UTF-8 -> GB18030 through the tables; false when the text holds anything they do not know.
template <typename Writer> bool EncodeByTables(std::string_view utf8, Writer &out) {
  const Tables &tables = TheTables();
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    char *o = out.room();
    if (s[i] < 0x80) {
      *o = static_cast<char>(s[i++]);
      out.advance(1);
      continue;
    }
    Decoded d;
    // Chinese text is mostly three-byte characters: read those here, the rest in the function.
    if (s[i] >= 0xE1 && s[i] <= 0xEF && s[i] != 0xED && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 &&
        (s[i + 2] & 0xC0) == 0x80)
      d = {static_cast<char32_t>((s[i] & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)),
           3};
    else
      d = OneUtf8Character(s + i, n - i);
    if (d.length == 0)
      return false;
    i += d.length;
    std::uint32_t packed;
    if (d.character < 0x10000) {
      packed = tables.encode[d.character];
      if (packed == 0)
        return false;
    } else {
      const Code code = FourByte(d.character, kFirstSupplementary + (d.character - 0x10000));
      packed = Packed(code.bytes.data(), 4);
    }
    if (packed <= 0xFFFF) {
      o[0] = static_cast<char>(packed >> 8);
      o[1] = static_cast<char>(packed);
      out.advance(2);
    } else {
      o[0] = static_cast<char>(packed >> 24);
      o[1] = static_cast<char>(packed >> 16);
      o[2] = static_cast<char>(packed >> 8);
      o[3] = static_cast<char>(packed);
      out.advance(4);
    }
  }
  return true;
}

// Output nobody reads, for checking the input alone.
class NoWriter {
public:
  char *room() { return scratch_; }
  void advance(std::size_t) {}

private:
  char scratch_[4];
};

// GB18030 -> UTF-8 through the tables; false when the bytes hold anything they do not know.
template <typename Writer> bool DecodeByTables(std::string_view bytes, Writer &out) {
  const Tables &tables = TheTables();
  const auto *s = reinterpret_cast<const unsigned char *>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    char *o = out.room();
    const unsigned char lead = s[i];
    if (lead < 0x80) {
      *o = static_cast<char>(lead);
      out.advance(1);
      ++i;
      continue;
    }
    if (lead == 0x80 || lead == 0xFF || i + 1 >= n)
      return false;
    const unsigned char second = s[i + 1];
    char32_t character = 0;
    if (second >= 0x30 && second <= 0x39) {
      if (i + 3 >= n || s[i + 2] < 0x81 || s[i + 2] > 0xFE || s[i + 3] < 0x30 || s[i + 3] > 0x39)
        return false;
      const std::uint32_t index = LinearIndex(lead, second, s[i + 2], s[i + 3]);
      if (index < kBmpFourByteCodes)
        character = tables.fourByte[index];
      else if (index >= kFirstSupplementary && index - kFirstSupplementary < 0x100000)
        character = 0x10000 + (index - kFirstSupplementary);
      i += 4;
    } else if (second >= 0x40 && second <= 0xFE && second != 0x7F) {
      character = tables.twoByte[(lead - 0x81) * kTwoByteTrails + (second - 0x40)];
      i += 2;
    }
    if (character == 0)
      return false;
    out.advance(PutUtf8(character, o));
  }
  return true;
}

} // namespace

std::string Gb18030FromUtf8Glibc(std::string_view utf8) {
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

std::string Utf8FromGb18030Glibc(std::string_view bytes) {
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

std::string Gb18030FromUtf8(std::string_view utf8) {
  std::string out;
  // GB18030 never takes more than twice the bytes of UTF-8; reserving only sets address space
  // aside.
  out.reserve(utf8.size() * 2);
  PieceWriter writer(out);
  if (!EncodeByTables(utf8, writer))
    return Gb18030FromUtf8Glibc(utf8);
  writer.flush();
  return out;
}

std::string Utf8FromGb18030(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  PieceWriter writer(out);
  if (!DecodeByTables(bytes, writer))
    return Utf8FromGb18030Glibc(bytes);
  writer.flush();
  return out;
}

bool Gb18030Covered(std::string_view bytes) {
  NoWriter none;
  return DecodeByTables(bytes, none);
}

void Utf8FromCoveredGb18030(std::string_view bytes, std::string &out) {
  // Each code takes at most twice its bytes in UTF-8.
  out.resize(bytes.size() * 2);
  RawWriter writer(out.data());
  DecodeByTables(bytes, writer);
  out.resize(static_cast<std::size_t>(writer.end() - out.data()));
}

char *Gb18030FromUtf8Into(std::string_view utf8, char *out) {
  RawWriter writer(out);
  return EncodeByTables(utf8, writer) ? writer.end() : nullptr;
}

Gb18030Writer::Gb18030Writer(std::string &out) : writer_(std::make_unique<PieceWriter>(out)) {}
Gb18030Writer::~Gb18030Writer() = default;

bool Gb18030Writer::append(std::string_view utf8) {
  return EncodeByTables(utf8, *writer_);
}

void Gb18030Writer::finish() {
  writer_->flush();
}

} // namespace csv
