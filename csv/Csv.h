#pragma once

#include "base/File.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The comma-separated text the register exchanges with spreadsheets: one record a line, the Windows
// ANSI code page on disk. A field is quoted the way spreadsheets quote it only where it could not
// be read back otherwise (a comma, CR or LF inside, or a double quote first); every other field is
// written and read as it stands, quotes included. GB18030 stands in for that code page because it
// is a superset of code page 936 and can encode every Unicode character, so an export never loses
// text. Reading also accepts UTF-8 and UTF-16, which spreadsheet tools write as well.
namespace csv {

// Everything that goes wrong while converting, reading, writing or importing a file. The message is
// meant for the user and names what failed.
class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A file that could not be read or written: which one and why, kept apart so that a message for a
// user can name the file as the user knows it instead of by the server's path.
class FileError : public Error {
public:
  enum class Action { Read, Create };
  // reason is the system's own words ("No space left on device").
  FileError(Action action, std::filesystem::path path, std::string reason);

  Action action() const { return action_; }
  const std::filesystem::path &path() const { return path_; }
  const std::string &reason() const { return reason_; }
  // The message with the file called name.
  std::string naming(const std::string &name) const;

private:
  Action action_;
  std::filesystem::path path_;
  std::string reason_;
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

// True when a value must be written in quotes to be read back as itself: it holds a comma, CR or
// LF, or begins with a double quote.
bool NeedsCsvQuotes(std::string_view value);

// Cuts one record (as CsvLineReader::nextRecord returns it) into its fields, as views into the
// record or, for a quoted field, into unquoted. A field is read as quoted only when it is well
// formed: it begins with a double quote, doubles its inner quotes and closes right before a comma
// or the end of the record; any other field is its text up to the next comma, quotes and all.
// At most maxFields views are kept, so a huge line costs no memory; the result is the number of
// fields the record holds. unquoted is reused from call to call and must outlive the views.
std::size_t SplitCsvRecord(std::string_view record, std::vector<std::string_view> &fields,
                           std::string &unquoted, std::size_t maxFields);

// The same lines one at a time, as views into the text: nothing is copied.
class CsvLineReader {
public:
  explicit CsvLineReader(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}
  // The next line, false after the last.
  bool next(std::string_view &line);
  // The next record: a line, or several where a well-formed quoted field holds line breaks (the
  // breaks stay in the record as the text has them). lines is the number of lines it spans.
  bool nextRecord(std::string_view &record, std::size_t &lines);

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
  // The next record in UTF-8, as CsvLineReader::nextRecord; valid until the next call.
  bool nextRecord(std::string_view &record, std::size_t &lines);
  // Reads the rest of the file and counts its lines that hold something besides blanks and
  // commas (what an import leaves unread after its stop line).
  std::size_t countDataLinesLeft();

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

// WriteFileReplacing a piece at a time, for a file too large to be held whole: the pieces go to a
// temporary file beside the target, which commit renames into place. A file never committed is
// removed and leaves the old one as it was. Every failure throws FileError as WriteFileReplacing
// does.
class ReplacingFile {
public:
  // Creates the temporary file.
  explicit ReplacingFile(const std::filesystem::path &file);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile &) = delete;
  ReplacingFile &operator=(const ReplacingFile &) = delete;

  void write(std::string_view bytes);
  // Puts the file in place and hands it over open for reading: what was written, even once
  // another file has taken the name.
  base::OpenFile commit();

private:
  FileError fail(int error) const;

  std::filesystem::path full_;
  std::filesystem::path temp_;
  int descriptor_ = -1;
  std::size_t size_ = 0;
};

} // namespace csv
