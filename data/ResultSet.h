#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Takes the memory of an old set to write the next rows into, until shrink(): a query read again
  // (the register after every add) then fills pages it already has instead of new ones, which the
  // system must find and clear first. Call after reset().
  void reuse(ResultSet &&old);
  int columns() const { return columns_; }
  int rowCount() const { return static_cast<int>(rows_.empty() ? rowStart_.size() : rows_.size()); }

  // Reading: begin a row, then add its cells in order. Throws data::Error when the text outgrows
  // what the row starts can address (4 GB).
  void beginRow();
  void addCell(std::string_view text) { addCell(text, false); }
  void addNull() { addCell({}, true); }
  // Gives back the unused end of the last block, and what reuse() took and the rows did not need.
  void shrink();

  std::string_view text(int row, int col) const;
  bool isNull(int row, int col) const { return nulls_[cellIndex(row, col)]; }

  // Replaces cells of one row (by column; absent entries keep their value) with non-null texts.
  void rewriteRow(int row, const std::vector<const std::string *> &values);
  void eraseRow(int row) { eraseRows({row}); }
  // Removes rows given in ascending order without repeats, in one pass.
  void eraseRows(const std::vector<int> &rows);

private:
  // A row start: the block's number in the high bits, the row's offset in it in the low ones.
  static constexpr int kOffsetBits = 20;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kOffsetBits;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);
  static constexpr std::uint8_t kLong = 0xFF; // the length is in long_

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

  void addCell(std::string_view text, bool null);
  Block &newBlock(std::size_t capacity);
  bool startFits(std::size_t more) const;
  std::uint32_t startHere() const;
  const char *rowText(std::size_t physicalRow) const;
  std::size_t physical(int row) const { return rows_.empty() ? row : rows_[row]; }
  std::size_t cellIndex(int row, int col) const { return physical(row) * columns_ + col; }
  std::size_t length(std::size_t cell) const {
    return lengths_[cell] != kLong ? lengths_[cell] : long_.at(cell);
  }
  void setLength(std::size_t cell, std::size_t size);

  int columns_ = 0;
  std::vector<Block> blocks_;
  std::vector<std::uint32_t> rowStart_;               // per physical row
  std::vector<std::uint8_t> lengths_;                 // per physical cell
  std::unordered_map<std::size_t, std::size_t> long_; // lengths of 255 bytes and more
  std::vector<bool> nulls_;                           // per physical cell
  std::vector<std::uint32_t> rows_; // physical row of each row once one was erased, else empty
  std::vector<Block> spare_;        // blocks of an old set, to be filled again
};

} // namespace data
