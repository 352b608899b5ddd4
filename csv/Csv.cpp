#include "csv/Csv.h"

#include "csv/Gb18030.h"
#include "csv/Iconv.h"
#include "data/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace csv {
namespace {

using data::FindInvalidUtf8;

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

// Where a file's bytes stop being text: its line (counting CR LF, CR and LF, which are never part
// of a longer character in UTF-8 or GB18030) and byte, counted from 1.
Error InvalidBytes(std::string_view text, std::size_t offset, const std::string &expected) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
      ++line;
  return Error("文件第 " + std::to_string(line) + " 行 (第 " + std::to_string(offset + 1) +
               " 字节) 起的字节不是有效的 " + expected +
               "，导入已取消。请将文件另存为 UTF-8 或 "
               "GB18030 (ANSI) 编码后重试。");
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

} // namespace

std::string EncodeAnsi(std::string_view utf8) {
  return Gb18030FromUtf8(utf8);
}

namespace {

bool IsUtf16(std::string_view bytes) {
  using namespace std::string_view_literals;
  return StartsWith(bytes, "\xFF\xFE"sv) || StartsWith(bytes, "\xFE\xFF"sv);
}

std::string DecodeUtf16(std::string_view bytes) {
  const char *encoding = bytes[0] == '\xFF' ? "UTF-16LE" : "UTF-16BE";
  std::string text;
  try {
    Iconv("UTF-8", encoding).append(bytes.substr(2), text, 2, true);
  } catch (const ConversionError &e) {
    throw Error("文件以 " + std::string(encoding) + " 的字节顺序标记开头，但第 " +
                std::to_string(e.offset + 1) + " 字节起不是有效的 " + encoding +
                " 文本，导入已取消。");
  }
  return text;
}

// The text of a file that is not UTF-16, as it stands in the bytes: UTF-8 (the mark removed) or
// GB18030. Bytes with a UTF-8 mark that are not UTF-8 throw.
struct InPlaceText {
  std::string_view text;
  bool utf8;
};
InPlaceText ReadInPlace(std::string_view bytes) {
  using namespace std::string_view_literals;
  // In UTF-8 and GB18030 a zero byte is a zero character and nothing else: the text ends there.
  const std::size_t markLength = StartsWith(bytes, "\xEF\xBB\xBF"sv) ? 3 : 0;
  std::string_view text = bytes.substr(0, bytes.find('\0'));
  const std::size_t badUtf8 = FindInvalidUtf8(text.substr(markLength));
  if (markLength > 0) {
    if (badUtf8 != std::string_view::npos)
      throw InvalidBytes(text, markLength + badUtf8,
                         "UTF-8 文本 (文件以 UTF-8 的字节顺序标记开头)");
    return {text.substr(markLength), true};
  }
  // No mark: a file that is entirely valid UTF-8 and holds anything beyond ASCII was written as
  // UTF-8, as many tools write it; GB18030 Chinese text is rarely valid UTF-8, since its lead
  // bytes are mostly followed by bytes that UTF-8 forbids there. ASCII reads the same either way.
  return {text, badUtf8 == std::string_view::npos};
}

std::string DecodeGb18030(std::string_view text) {
  try {
    return Utf8FromGb18030(text);
  } catch (const ConversionError &e) {
    throw InvalidBytes(text, e.offset, "UTF-8 或 GB18030 文本");
  }
}

} // namespace

std::string DecodeCsvBytes(std::string_view bytes) {
  if (IsUtf16(bytes))
    return DecodeUtf16(bytes);
  const InPlaceText in = ReadInPlace(bytes);
  return in.utf8 ? std::string(in.text) : DecodeGb18030(in.text);
}

namespace {

// Where the well-formed quoted field that opens at text[open] ends (just past its closing quote),
// or npos when it is not one: no closing quote, or one followed by anything but a comma, a line
// break or the end of the text.
std::size_t QuotedFieldEnd(std::string_view text, std::size_t open) {
  std::size_t pos = open + 1;
  for (;;) {
    const std::size_t quote = text.find('"', pos);
    if (quote == std::string_view::npos)
      return std::string_view::npos;
    if (quote + 1 < text.size() && text[quote + 1] == '"') {
      pos = quote + 2; // a doubled quote inside the field
      continue;
    }
    if (quote + 1 == text.size())
      return quote + 1;
    const char after = text[quote + 1];
    return after == ',' || after == '\r' || after == '\n' ? quote + 1 : std::string_view::npos;
  }
}

std::size_t CountLineBreaks(std::string_view text) {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
      ++breaks;
  return breaks;
}

} // namespace

bool NeedsCsvQuotes(std::string_view value) {
  if (value.empty())
    return false;
  if (value.front() == '"')
    return true;
  for (const char c : value)
    if (c == ',' || c == '\r' || c == '\n')
      return true;
  return false;
}

std::size_t SplitCsvRecord(std::string_view record, std::vector<std::string_view> &fields,
                           std::string &unquoted, std::size_t maxFields) {
  fields.clear();
  std::size_t count = 0;
  auto keep = [&](std::string_view field) {
    if (count++ < maxFields)
      fields.push_back(field);
  };
  std::size_t start = 0;
  if (record.find('"') == std::string_view::npos) {
    // No quote anywhere, as in nearly every file: every comma separates.
    for (;;) {
      const std::size_t comma = record.find(',', start);
      if (comma == std::string_view::npos) {
        keep(record.substr(start));
        return count;
      }
      keep(record.substr(start, comma - start));
      start = comma + 1;
    }
  }
  // The unquoted texts are shorter than the record, so this never moves what the views point at.
  unquoted.clear();
  unquoted.reserve(record.size());
  for (;;) {
    std::size_t end = start < record.size() && record[start] == '"' ? QuotedFieldEnd(record, start)
                                                                    : std::string_view::npos;
    if (end != std::string_view::npos) {
      const std::size_t from = unquoted.size();
      for (std::size_t i = start + 1; i + 1 < end; ++i) {
        unquoted += record[i];
        if (record[i] == '"')
          ++i; // the second quote of a doubled pair
      }
      keep(std::string_view(unquoted).substr(from));
    } else {
      end = std::min(record.find(',', start), record.size());
      keep(record.substr(start, end - start));
    }
    if (end >= record.size())
      return count;
    start = end + 1; // past the comma
  }
}

bool CsvLineReader::nextRecord(std::string_view &record, std::size_t &lines) {
  const std::size_t begin = start_;
  if (!next(record))
    return false;
  lines = 1;
  // Only a quote at the start of a field can open one that runs on past this line.
  if (record.find('"') == std::string_view::npos)
    return true;
  std::size_t pos = begin;
  for (;;) {
    if (pos < text_.size() && text_[pos] == '"') {
      const std::size_t end = QuotedFieldEnd(text_, pos);
      if (end != std::string_view::npos) {
        lines += CountLineBreaks(text_.substr(pos, end - pos));
        pos = end;
      }
    }
    while (pos < text_.size() && text_[pos] != ',' && text_[pos] != '\r' && text_[pos] != '\n')
      ++pos;
    if (pos < text_.size() && text_[pos] == ',') {
      ++pos;
      continue;
    }
    break;
  }
  record = text_.substr(begin, pos - begin);
  const std::size_t n = text_.size();
  start_ = pos + (pos + 1 < n && text_[pos] == '\r' && text_[pos + 1] == '\n' ? 2 : 1);
  return true;
}

bool CsvLineReader::next(std::string_view &line) {
  const std::size_t n = text_.size();
  if (start_ >= n)
    return false;
  std::size_t end = start_;
  while (end < n && text_[end] != '\r' && text_[end] != '\n')
    ++end;
  line = text_.substr(start_, end - start_);
  start_ = end + (end + 1 < n && text_[end] == '\r' && text_[end + 1] == '\n' ? 2 : 1);
  return true;
}

CsvFileLines::CsvFileLines(std::string_view bytes) {
  if (IsUtf16(bytes)) {
    decoded_ = DecodeUtf16(bytes);
    lines_ = CsvLineReader(decoded_);
    return;
  }
  const InPlaceText in = ReadInPlace(bytes);
  // GB18030 lines are cut before they are decoded: CR and LF are never part of a longer
  // character. Every code is checked first, so bad bytes anywhere refuse the file before any
  // line is read.
  gb18030_ = !in.utf8 && Gb18030Covered(in.text);
  if (in.utf8 || gb18030_) {
    lines_ = CsvLineReader(in.text);
    return;
  }
  decoded_ = DecodeGb18030(in.text);
  lines_ = CsvLineReader(decoded_);
}

bool CsvFileLines::next(std::string_view &line) {
  if (!lines_.next(line))
    return false;
  if (gb18030_) {
    Utf8FromCoveredGb18030(line, line_);
    line = line_;
  }
  return true;
}

bool CsvFileLines::nextRecord(std::string_view &record, std::size_t &lines) {
  if (!lines_.nextRecord(record, lines))
    return false;
  if (gb18030_) {
    // Quotes, commas and line breaks are never part of a longer GB18030 character, so the record
    // is found in the bytes and decoded whole.
    Utf8FromCoveredGb18030(record, line_);
    record = line_;
  }
  return true;
}

std::size_t CsvFileLines::countDataLinesLeft() {
  // Blanks and commas are single bytes in every encoding read here, never part of a character:
  // the undecoded line tells.
  std::size_t count = 0;
  for (std::string_view line; lines_.next(line);) {
    while (!line.empty() && static_cast<unsigned char>(line.front()) <= 32)
      line.remove_prefix(1);
    while (!line.empty() && static_cast<unsigned char>(line.back()) <= 32)
      line.remove_suffix(1);
    if (!IsEmptyCSVLine(line))
      ++count;
  }
  return count;
}

std::vector<std::string> SplitCsvLines(std::string_view text) {
  std::vector<std::string> lines;
  CsvLineReader reader(text);
  for (std::string_view line; reader.next(line);)
    lines.emplace_back(line);
  return lines;
}

namespace {

std::string FileMessage(FileError::Action action, const std::string &name,
                        const std::string &reason) {
  return action == FileError::Action::Read ? "无法读取文件 \"" + name + "\": " + reason
                                           : "Cannot create file \"" + name + "\". " + reason;
}

} // namespace

FileError::FileError(Action action, std::filesystem::path path, std::string reason)
    : Error(FileMessage(action, path.string(), reason)), action_(action), path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string FileError::naming(const std::string &name) const {
  return FileMessage(action_, name, reason_);
}

std::string FileNameNoExt(std::string_view path) {
  std::size_t separator = path.find_last_of("\\:");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  std::size_t dot = path.rfind('.');
  // A dot followed by a separator belongs to a folder name, not to the file's extension.
  if (dot == std::string_view::npos || path.find_first_of("\\:", dot) != std::string_view::npos)
    return std::string(name);
  std::size_t extension = path.size() - dot;
  return std::string(name.substr(0, name.size() - extension));
}

bool IsEmptyCSVLine(std::string_view text) {
  return text.find_first_not_of(',') == std::string_view::npos;
}

std::string ReadFileBytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw FileError(FileError::Action::Read, file, ErrnoText(errno));
  std::string bytes;
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec)
    bytes.reserve(static_cast<std::size_t>(size));
  // In large pieces: read a character at a time, the file showed up in the profile of an import.
  std::vector<char> chunk(1 << 16);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  if (in.bad())
    throw FileError(FileError::Action::Read, file, ErrnoText(errno));
  return bytes;
}

MappedFile::MappedFile(const std::filesystem::path &file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    const int error = errno;
    if (fd >= 0)
      ::close(fd);
    throw FileError(FileError::Action::Read, file, ErrnoText(error));
  }
  size_ = static_cast<std::size_t>(status.st_size);
  if (size_ > 0) {
    // Populated at once: one call maps the cached pages instead of a fault for every few.
    void *data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    const int error = errno;
    ::close(fd);
    if (data == MAP_FAILED)
      throw FileError(FileError::Action::Read, file, ErrnoText(error));
    data_ = static_cast<char *>(data);
  } else {
    ::close(fd);
  }
}

MappedFile::~MappedFile() {
  if (data_ != nullptr)
    ::munmap(data_, size_);
}

void WriteFileReplacing(const std::filesystem::path &file, std::string_view bytes) {
  ReplacingFile out(file);
  out.write(bytes);
  out.commit();
}

ReplacingFile::ReplacingFile(const std::filesystem::path &file) {
  static std::atomic<unsigned long> counter{0};
  try {
    full_ = std::filesystem::absolute(file);
  } catch (const std::filesystem::filesystem_error &e) {
    throw FileError(FileError::Action::Create, file, e.code().message());
  }
  // A name of our own beside the target: same folder, so the rename cannot cross file systems;
  // process id and counter, so concurrent writers of the same target never share it.
  for (int attempt = 0; descriptor_ < 0; ++attempt) {
    temp_ =
        full_.parent_path() / ("." + full_.filename().string() + "." + std::to_string(getpid()) +
                               "." + std::to_string(counter++) + ".tmp");
    descriptor_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ < 0 && (errno != EEXIST || attempt > 100))
      throw fail(errno);
  }
}

ReplacingFile::~ReplacingFile() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
    ::unlink(temp_.c_str());
  }
}

FileError ReplacingFile::fail(int error) const {
  return FileError(FileError::Action::Create, full_, ErrnoText(error));
}

void ReplacingFile::write(std::string_view bytes) {
  const char *data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(descriptor_, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      throw fail(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  size_ += bytes.size();
}

base::OpenFile ReplacingFile::commit() {
  // Opened for reading before the writer is closed, so that a failed close (a file system that
  // reports a lost write only then) is still reported, and before the rename, after which the
  // name may be another file's at any moment.
  base::OpenFile reading(::open(temp_.c_str(), O_RDONLY | O_CLOEXEC), size_);
  int error = reading.isOpen() ? 0 : errno;
  if (::close(std::exchange(descriptor_, -1)) != 0 && error == 0)
    error = errno;
  if (error == 0 && std::rename(temp_.c_str(), full_.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temp_.c_str());
    throw fail(error);
  }
  return reading;
}

} // namespace csv
