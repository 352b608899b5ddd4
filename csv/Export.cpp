#include "csv/Export.h"

#include "csv/Csv.h"
#include "csv/Gb18030.h"

#include "base/Memory.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace csv {
namespace {

// One field: as it stands, or in quotes with its quotes doubled where a reader would otherwise cut
// it apart or take its quotes away.
template <typename Write> bool WriteField(std::string_view value, Write &write) {
  if (!NeedsCsvQuotes(value))
    return write(value);
  if (!write("\""))
    return false;
  for (std::size_t quote; (quote = value.find('"')) != std::string_view::npos;) {
    if (!write(value.substr(0, quote + 1)) || !write("\""))
      return false;
    value.remove_prefix(quote + 1);
  }
  return write(value) && write("\"");
}

// The bytes quoting adds to a value.
std::size_t QuotingSize(std::string_view value) {
  return NeedsCsvQuotes(value)
             ? 2 + static_cast<std::size_t>(std::count(value.begin(), value.end(), '"'))
             : 0;
}

// The file's text, header line first, every line ended by CR LF, handed to write piece by piece.
template <typename Write> bool WriteLines(const data::Query &dataset, Write write) {
  const auto &fields = dataset.fields();
  const int columns = dataset.fieldCount();
  const int rows = dataset.recordCount();
  for (int col = 0; col < columns; ++col)
    if (!((col == 0 || write(",")) && WriteField(fields[col].name, write)))
      return false;
  if (!write("\r\n"))
    return false;
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (col > 0 && !write(","))
        return false;
      if (!dataset.isNull(row, col) && !WriteField(dataset.cell(row, col), write))
        return false;
    }
    if (!write("\r\n"))
      return false;
  }
  return true;
}

// The text in GB18030, converted cell by cell straight from the result: no UTF-8 copy of the
// whole text. Text the code page tables do not cover goes through the whole-text conversion,
// which converts it or throws the error that names the bad byte.
std::string Gb18030Text(const data::Query &dataset, std::size_t utf8Size) {
  std::string bytes;
  bytes.reserve(utf8Size * 2); // the most GB18030 can take; untouched memory costs nothing
  base::PrefaultForWriting(bytes.data(), utf8Size);
  Gb18030Writer writer(bytes);
  if (WriteLines(dataset, [&writer](std::string_view piece) { return writer.append(piece); })) {
    writer.finish();
    return bytes;
  }
  std::string text;
  text.reserve(utf8Size);
  WriteLines(dataset, [&text](std::string_view piece) {
    text += piece;
    return true;
  });
  return EncodeAnsi(text);
}

// A value that holds a zero character: a reader takes it for the end of the text, so everything
// after it would be lost without a word on the way back in. The format has no escape for it.
Error ZeroCharacter(const data::Query &dataset, int row, int col) {
  return Error("第 " + std::to_string(row + 1) + " 条记录 (文件第 " + std::to_string(row + 2) +
               " 行) 的字段 " + dataset.fields()[col].name +
               " 含有零字符 (U+0000)，CSV 文件无法保存它，导出已取消。请先修改这个值。");
}

// The whole text in memory, every value checked before any is converted: what decides an export
// the tables cannot write alone, and which error a failed export reports first.
std::string WholeText(const data::Query &dataset) {
  const auto &fields = dataset.fields();
  const int columns = dataset.fieldCount();
  const int rows = dataset.recordCount();
  // The UTF-8 size sets the output's room in advance: one allocation.
  std::size_t size = 2;
  for (const auto &field : fields)
    size += field.name.size() + QuotingSize(field.name) + 1;
  for (int row = 0; row < rows; ++row) {
    size += static_cast<std::size_t>(columns) + 1;
    for (int col = 0; col < columns; ++col) {
      const std::string_view value = dataset.cell(row, col);
      if (value.find('\0') != std::string_view::npos)
        throw ZeroCharacter(dataset, row, col);
      size += value.size() + QuotingSize(value);
    }
  }
  return Gb18030Text(dataset, size);
}

// The file's bytes, made a block at a time and written out each time the block fills: an export
// of the whole register never holds its text in memory.
class BlockOutput {
public:
  explicit BlockOutput(ReplacingFile &file) : file_(file), block_(kBlock) {}

  // Room for n more bytes; advance past what was written there.
  char *room(std::size_t n) {
    if (block_.size() - used_ < n) {
      flush();
      if (block_.size() < n)
        block_.resize(n);
    }
    return block_.data() + used_;
  }
  void advance(const char *end) { used_ = static_cast<std::size_t>(end - block_.data()); }
  void flush() {
    file_.write({block_.data(), used_});
    used_ = 0;
  }

private:
  static constexpr std::size_t kBlock = 1 << 20;
  ReplacingFile &file_;
  std::vector<char> block_;
  std::size_t used_ = 0;
};

// What a value's bytes hold, found in one look at each: whether it needs quotes, holds a zero
// character or anything but ASCII.
enum ByteClass : std::uint8_t { kBreaks = 1, kZero = 2, kNotAscii = 4 };
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  classes[','] = classes['\r'] = classes['\n'] = kBreaks;
  classes[0] = kZero;
  for (int c = 0x80; c < 0x100; ++c)
    classes[c] = kNotAscii;
  return classes;
}();

// Text at out in GB18030: ASCII as it stands, the rest through the tables. nullptr when the
// tables do not cover it.
char *PutText(std::string_view text, unsigned seen, char *out) {
  if ((seen & kNotAscii) == 0) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
  }
  return Gb18030FromUtf8Into(text, out);
}

enum class Written { ok, zeroCharacter, notCovered };

// One value as WriteField writes it, converted at once.
Written PutValue(std::string_view value, BlockOutput &out) {
  unsigned seen = 0;
  for (const char c : value)
    seen |= kByteClasses[static_cast<unsigned char>(c)];
  if (seen & kZero)
    return Written::zeroCharacter;
  // Quotes and doubled quotes take at most one byte more per byte, as GB18030 does.
  char *at = out.room(2 * value.size() + 2);
  const bool quoted = (seen & kBreaks) || (!value.empty() && value.front() == '"');
  if (quoted) {
    *at++ = '"';
    for (std::size_t quote; at && (quote = value.find('"')) != std::string_view::npos;) {
      at = PutText(value.substr(0, quote + 1), seen, at);
      if (at)
        *at++ = '"';
      value.remove_prefix(quote + 1);
    }
  }
  if (at)
    at = PutText(value, seen, at);
  if (!at)
    return Written::notCovered;
  if (quoted)
    *at++ = '"';
  out.advance(at);
  return Written::ok;
}

void PutAscii(std::string_view text, BlockOutput &out) {
  char *at = out.room(text.size());
  std::memcpy(at, text.data(), text.size());
  out.advance(at + text.size());
}

// The file's text as WriteLines makes it, converted as it goes. False when the tables do not
// cover a value; a value holding a zero character throws.
bool StreamLines(const data::Query &dataset, BlockOutput &out) {
  const int columns = dataset.fieldCount();
  const int rows = dataset.recordCount();
  std::string header;
  auto append = [&header](std::string_view piece) {
    header += piece;
    return true;
  };
  for (int col = 0; col < columns; ++col) {
    if (col > 0)
      header += ',';
    WriteField(dataset.fields()[col].name, append);
  }
  header += "\r\n";
  char *at = Gb18030FromUtf8Into(header, out.room(2 * header.size()));
  if (!at)
    return false;
  out.advance(at);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (col > 0)
        PutAscii(",", out);
      const std::string_view value = dataset.cell(row, col);
      const Written written = dataset.isNull(row, col) ? Written::ok : PutValue(value, out);
      if (written == Written::zeroCharacter)
        throw ZeroCharacter(dataset, row, col);
      if (written == Written::notCovered)
        return false;
    }
    PutAscii("\r\n", out);
  }
  out.flush();
  return true;
}

} // namespace

base::OpenFile DataSetToCSV(data::Query &dataset, const std::filesystem::path &file) {
  // Throws on a closed dataset before anything is written.
  dataset.first();
  base::OpenFile written;
  try {
    ReplacingFile out(file);
    BlockOutput blocks(out);
    if (StreamLines(dataset, blocks))
      written = out.commit();
  } catch (const FileError &) {
    // A value no file can hold is reported before a file that cannot be written, whichever the
    // export came to first.
    WholeText(dataset);
    throw;
  }
  if (!written.isOpen()) {
    const std::string bytes = WholeText(dataset);
    ReplacingFile out(file);
    out.write(bytes);
    written = out.commit();
  }
  if (dataset.recordCount() > 0)
    dataset.last();
  return written;
}

} // namespace csv
