#pragma once

#include "csv/Csv.h"

#include <cstddef>
#include <iconv.h>
#include <string>
#include <string_view>

namespace csv {

// Input that cannot be converted: offset is the position of its first bad byte in the input.
class ConversionError : public Error {
public:
  ConversionError(const std::string &message, std::size_t offset)
      : Error(message), offset(offset) {}
  std::size_t offset;
};

// One glibc conversion descriptor, closed on every path out.
class Iconv {
public:
  // Throws csv::Error when glibc has no such conversion.
  Iconv(const char *to, const char *from);
  Iconv(const Iconv &) = delete;
  Iconv &operator=(const Iconv &) = delete;
  ~Iconv();

  // Appends the conversion of all of in to out. Invalid or truncated input throws ConversionError
  // with the offset plus offsetBase, so that a caller converting a file in pieces can report the
  // position in the whole file. With zeroEndsText, input that fails after a zero character has
  // been produced is not data: the output ends at the zero and nothing is thrown.
  void append(std::string_view in, std::string &out, std::size_t offsetBase = 0,
              bool zeroEndsText = false);

private:
  const char *to_;
  const char *from_;
  iconv_t cd_;
};

} // namespace csv
