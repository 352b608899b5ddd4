#pragma once

#include <memory>
#include <string>
#include <string_view>

// GB18030, the code page of the register's CSV files. glibc converts most of it; thirty characters
// are written and read here instead, so that every Unicode character survives a file and the bytes
// of files made on Chinese Windows keep their meaning:
// - 18 private-use characters (U+E78D..U+E796 and eight in U+E81E..U+E864) that glibc cannot
//   convert at all: they take the standard's four-byte codes 84318236..84318335 and
//   82359037..82359134, which glibc leaves unassigned;
// - 6 private-use characters (U+E816, U+E817, U+E818, U+E831, U+E83B, U+E855) that glibc cannot
//   write: they keep their two-byte codes FE51, FE52, FE53, FE6C, FE76, FE91, which code page 936
//   gives them too; glibc reads those codes as six characters outside the BMP (U+20087, …), so
//   those six are written with their own four-byte codes instead, and every code reads back as the
//   character it was written for.
// The conversions run through lookup tables filled once from glibc with those thirty codes on top;
// text the tables do not cover (invalid input above all) goes through glibc itself, so the result
// and every error are the same either way.
namespace csv {

// UTF-8 -> GB18030. Invalid UTF-8 throws csv::ConversionError with the offset of the bad byte.
std::string Gb18030FromUtf8(std::string_view utf8);

// GB18030 -> UTF-8. Bytes that are not GB18030 throw csv::ConversionError with their offset.
std::string Utf8FromGb18030(std::string_view bytes);

// The same conversions through glibc alone, a piece of text at a time: what the tables are filled
// from, and what decides whenever the tables do not know a character or code.
std::string Gb18030FromUtf8Glibc(std::string_view utf8);
std::string Utf8FromGb18030Glibc(std::string_view bytes);

// True when the tables know every code in bytes, so that Utf8FromGb18030 converts them without
// glibc and without an error.
bool Gb18030Covered(std::string_view bytes);
// Utf8FromGb18030 of bytes that Gb18030Covered accepts, into out in place of what it held: many
// small pieces decoded one after another into the same memory.
void Utf8FromCoveredGb18030(std::string_view bytes, std::string &out);

// Gb18030FromUtf8 through the tables alone, written at out, which has room for twice the bytes of
// utf8: the end of what was written, or nullptr when the tables do not cover the text (invalid
// UTF-8 above all), which Gb18030FromUtf8 then converts or reports.
char *Gb18030FromUtf8Into(std::string_view utf8, char *out);

class PieceWriter;

// Writes GB18030 to the end of a string from many small pieces of UTF-8, as an export produces
// them, without a UTF-8 copy of the whole text. The writer lengthens the string ahead of its
// bytes: reserve it first (twice the UTF-8 bytes at most) so that it never has to move.
class Gb18030Writer {
public:
  explicit Gb18030Writer(std::string &out);
  ~Gb18030Writer();
  Gb18030Writer(const Gb18030Writer &) = delete;
  Gb18030Writer &operator=(const Gb18030Writer &) = delete;

  // Converts and writes utf8. False when the tables do not cover it (invalid UTF-8 above all):
  // the writer's output is then incomplete, and Gb18030FromUtf8 of the whole text gives the
  // result or the error.
  bool append(std::string_view utf8);
  // Cuts the string back to the bytes written; call once at the end, before the string is read.
  void finish();

private:
  std::unique_ptr<PieceWriter> writer_;
};

} // namespace csv
