// Feeds arbitrary file bytes through what an import does before it touches the database: decoding
// by byte-order mark or code page, cutting into lines and testing for the stop line. A rejection is
// a csv::Error; anything else (a crash, a sanitizer report, a line that still holds a break) is a
// fault. The fast ways through the code page must also give exactly what glibc gives: the same
// text or the same error, and the import's line-by-line reading the lines of the whole text.

#include "csv/Csv.h"
#include "csv/Gb18030.h"
#include "csv/Iconv.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

// The result of a conversion, or the error's text and offset.
struct Outcome {
  std::optional<std::string> text;
  std::string error;
  std::size_t offset = 0;
  bool operator==(const Outcome &) const = default;
};

template <typename Convert> Outcome Run(Convert convert) {
  Outcome outcome;
  try {
    outcome.text = convert();
  } catch (const csv::ConversionError &e) {
    outcome.error = e.what();
    outcome.offset = e.offset;
  }
  return outcome;
}

void SameAsGlibc(std::string_view bytes) {
  if (!(Run([&] { return csv::Utf8FromGb18030(bytes); }) ==
        Run([&] { return csv::Utf8FromGb18030Glibc(bytes); })))
    std::abort();
  if (!(Run([&] { return csv::Gb18030FromUtf8(bytes); }) ==
        Run([&] { return csv::Gb18030FromUtf8Glibc(bytes); })))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  csv::FileNameNoExt(bytes);
  SameAsGlibc(bytes);
  std::string text;
  try {
    text = csv::DecodeCsvBytes(bytes);
  } catch (const csv::Error &) {
    try {
      csv::CsvFileLines reader(bytes);
      std::abort(); // the line reader took bytes the whole-text decoding refused
    } catch (const csv::Error &) {
    }
    return 0;
  }
  const std::vector<std::string> lines = csv::SplitCsvLines(text);
  csv::CsvFileLines reader(bytes);
  std::size_t i = 0;
  for (std::string_view line; reader.next(line); ++i)
    if (i >= lines.size() || line != lines[i])
      std::abort();
  if (i != lines.size())
    std::abort();
  for (const std::string &line : lines) {
    if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos)
      std::abort();
    csv::IsEmptyCSVLine(line);
  }
  return 0;
}
