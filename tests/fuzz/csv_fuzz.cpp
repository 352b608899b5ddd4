// Feeds arbitrary file bytes through what an import does before it touches the database: decoding
// by byte-order mark or code page, cutting into lines and testing for the stop line. A rejection is
// a csv::Error; anything else (a crash, a sanitizer report, a line that still holds a break) is a
// fault.

#include "csv/Csv.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char *>(data), size);
  csv::FileNameNoExt(bytes);
  std::string text;
  try {
    text = csv::DecodeCsvBytes(bytes);
  } catch (const csv::Error &) {
    return 0;
  }
  for (const std::string &line : csv::SplitCsvLines(text)) {
    if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos)
      std::abort();
    csv::IsEmptyCSVLine(line);
  }
  return 0;
}
