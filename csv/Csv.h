#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The plain comma-separated text the register exchanges with spreadsheets: no quoting, one record a
// line, the Windows ANSI code page on disk. GB18030 stands in for that code page because it is a
// superset of code page 936 and can encode every Unicode character, so an export never loses text.
// Reading also accepts UTF-8 and UTF-16, which spreadsheet tools write as well.
namespace csv {

// Everything that goes wrong while converting, reading, writing or importing a file. The message is
// meant for the user and names what failed.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// UTF-8 -> GB18030, every Unicode character included. Invalid UTF-8 throws csv::Error.
std::string EncodeAnsi(std::string_view utf8);

// File bytes -> UTF-8 text. A byte-order mark decides first: EF BB BF UTF-8, FF FE UTF-16LE, FE FF
// UTF-16BE (mark removed). Without a mark, bytes that are entirely valid UTF-8 are UTF-8 (plain
// ASCII reads the same either way) and anything else is GB18030. Bytes that are not valid in the
// chosen encoding throw csv::Error naming the line and byte offset, except after a zero character,
// where the text has ended anyway.
std::string DecodeCsvBytes(std::string_view bytes);

// Lines cut at CR LF, a lone CR or a lone LF. A break at the very end adds no empty line, and a
// zero character ends the text.
std::vector<std::string> SplitCsvLines(std::string_view text);

// The same lines one at a time, as views into the text: nothing is copied.
class CsvLineReader {
public:
  explicit CsvLineReader(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}
  // The next line, false after the last.
  bool next(std::string_view &line);

private:
  std::string_view text_;
  std::size_t start_ = 0;
};

// The lines of a file's bytes one at a time, decoded as DecodeCsvBytes decodes them but without a
// decoded copy of the whole file: UTF-8 lines are views into the bytes, GB18030 lines are decoded
// one at a time. The bytes must outlive the reader.
class CsvFileLines {
public:
  // Throws csv::Error as DecodeCsvBytes does, before any line is read.
  explicit CsvFileLines(std::string_view bytes);
  CsvFileLines(const CsvFileLines &) = delete;
  CsvFileLines &operator=(const CsvFileLines &) = delete;
  // The next line in UTF-8, valid until the next call; false after the last.
  bool next(std::string_view &line);

private:
  std::string decoded_; // the whole text, where it cannot be read in place (UTF-16)
  CsvLineReader lines_{std::string_view()};
  bool gb18030_ = false;
  std::string line_;
};

// The file name without folder and extension, with '\' and ':' as the only separators (the names
// come from Windows clients). "a.b.CSV" -> "a.b", "ZD_Item." -> "ZD_Item", ".CSV" -> "".
std::string FileNameNoExt(std::string_view path);

// True for an empty line and for a line of commas only: such a line ends an import.
bool IsEmptyCSVLine(std::string_view text);

// Reads a whole file; csv::Error names the file and the reason on failure.
std::string ReadFileBytes(const std::filesystem::path &file);

// A file's bytes mapped into memory read-only, without a copy: for a file nobody shortens while
// it is mapped (an upload of this process). csv::Error names the file and the reason on failure.
class MappedFile {
public:
  explicit MappedFile(const std::filesystem::path &file);
  ~MappedFile();
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  std::string_view bytes() const { return {data_, size_}; }

private:
  char *data_ = nullptr;
  std::size_t size_ = 0;
};

// Writes bytes to a temporary file beside the target and renames it into place, so a reader never
// sees a half-written file and a failure leaves the old file as it was. Throws csv::Error
// "Cannot create file "<full path>". <reason>".
void WriteFileReplacing(const std::filesystem::path &file, std::string_view bytes);

} // namespace csv
