#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace data {

// The rows of a select, held compactly: every cell's bytes in one buffer, a start offset per row
// and a one-byte length per cell. A register of 100,000 rows costs little more than its text and a
// handful of allocations, where a string per cell cost an allocation and 32 bytes more per cell.
// Rows can be removed and single rows rewritten; neither moves the text of the other rows.
class ResultSet {
public:
  // Empties the set for rows of the given width.
  void reset(int columns);
  int columns() const { return columns_; }
  int rowCount() const { return static_cast<int>(rows_.empty() ? rowStart_.size() : rows_.size()); }

  // Reading: begin a row, add its cells in order, then end it. Throws data::Error when the text
  // outgrows what the offsets can address (2 GB).
  void beginRow();
  void addCell(std::string_view text) { addCell(text, false); }
  void addNull() { addCell({}, true); }
  // Gives back the spare capacity left by growing while reading.
  void shrink();

  std::string_view text(int row, int col) const;
  bool isNull(int row, int col) const { return nulls_[cellIndex(row, col)]; }

  // Replaces cells of one row (by column; absent entries keep their value) with non-null texts.
  void rewriteRow(int row, const std::vector<const std::string *> &values);
  void eraseRow(int row) { eraseRows({row}); }
  // Removes rows given in ascending order without repeats, in one pass.
  void eraseRows(const std::vector<int> &rows);

private:
  static constexpr std::uint32_t kRewritten = 0x80000000u; // the row's text lives in rewritten_
  static constexpr std::uint8_t kLong = 0xFF;              // the length is in long_

  void addCell(std::string_view text, bool null);
  std::size_t physical(int row) const { return rows_.empty() ? row : rows_[row]; }
  std::size_t cellIndex(int row, int col) const { return physical(row) * columns_ + col; }
  std::size_t length(std::size_t cell) const {
    return lengths_[cell] != kLong ? lengths_[cell] : long_.at(cell);
  }

  int columns_ = 0;
  std::string text_;                                  // the cells as read, row after row
  std::string rewritten_;                             // rows written again after an edit
  std::vector<std::uint32_t> rowStart_;               // per physical row, into text_ or rewritten_
  std::vector<std::uint8_t> lengths_;                 // per physical cell
  std::unordered_map<std::size_t, std::size_t> long_; // lengths of 255 bytes and more
  std::vector<bool> nulls_;                           // per physical cell
  std::vector<std::uint32_t> rows_; // physical row of each row once one was erased, else empty
};

} // namespace data
