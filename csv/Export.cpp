#include "csv/Export.h"

#include "csv/Csv.h"
#include "csv/Gb18030.h"

#include "base/Memory.h"

#include <algorithm>
#include <cstdint>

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

} // namespace

std::string DataSetToCSV(data::Query &dataset, const std::filesystem::path &file) {
  // Throws on a closed dataset before anything is written.
  dataset.first();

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
      // A reader takes a zero character for the end of the text, so everything after it would be
      // lost without a word on the way back in. The format has no escape for it: refuse.
      if (value.find('\0') != std::string_view::npos)
        throw Error("第 " + std::to_string(row + 1) + " 条记录 (文件第 " + std::to_string(row + 2) +
                    " 行) 的字段 " + fields[col].name +
                    " 含有零字符 (U+0000)，CSV 文件无法保存它，导出已取消。请先修改这个值。");
      size += value.size() + QuotingSize(value);
    }
  }

  std::string bytes = Gb18030Text(dataset, size);
  WriteFileReplacing(file, bytes);
  if (rows > 0)
    dataset.last();
  return bytes;
}

} // namespace csv
