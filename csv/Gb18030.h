#pragma once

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
namespace csv {

// UTF-8 -> GB18030. Invalid UTF-8 throws csv::ConversionError with the offset of the bad byte.
std::string Gb18030FromUtf8(std::string_view utf8);

// GB18030 -> UTF-8. Bytes that are not GB18030 throw csv::ConversionError with their offset.
std::string Utf8FromGb18030(std::string_view bytes);

} // namespace csv
