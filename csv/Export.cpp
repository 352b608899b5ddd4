#include "csv/Export.h"

#include "csv/Csv.h"

namespace csv {

std::string DataSetToCSV(data::Query &dataset, const std::filesystem::path &file) {
  // Throws on a closed dataset before anything is written.
  dataset.first();

  const auto &fields = dataset.fields();
  const int columns = dataset.fieldCount();
  const int rows = dataset.recordCount();

  // Sized in advance: one allocation, and the whole text is converted in one piece.
  std::size_t size = 2;
  for (const auto &field : fields)
    size += field.name.size() + 1;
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
      size += value.size();
    }
  }

  std::string text;
  text.reserve(size);
  for (int col = 0; col < columns; ++col) {
    if (col > 0)
      text += ',';
    text += fields[col].name;
  }
  text += "\r\n";
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < columns; ++col) {
      if (col > 0)
        text += ',';
      if (!dataset.isNull(row, col))
        text += dataset.cell(row, col);
    }
    text += "\r\n";
  }

  std::string bytes = EncodeAnsi(text);
  WriteFileReplacing(file, bytes);
  if (rows > 0)
    dataset.last();
  return bytes;
}

} // namespace csv
