#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace data {

// The rows of a select, held compactly: every cell's bytes in one buffer, a start offset per row
// and a one-byte length per cell. A register of 100,000 rows costs little more than its text and a
// handful of allocations, where a string per cell cost an allocation and 32 bytes more per cell.
//
// The rows as read never change afterwards, so several sets can share them (sessions showing the
// same register hold it once): removing rows and rewriting a row change only the set that does it.
class ResultSet {
public:
  // The rows as read: immutable once published, shared by every set that adopts them.
  class Stored;

  ResultSet();

  // Empties the set for rows of the given width.
  void reset(int columns);
  // Takes the memory of an old set to write the next rows into, until shrink(): a query read again
  // (the register after every add) then fills pages it already has instead of new ones, which the
  // system must find and clear first. Call after reset(). Rows the old set shares stay with the
  // others.
  void reuse(ResultSet &&old);
  int columns() const;
  int rowCount() const;

  // Reading: begin a row, then add its cells in order. Throws data::Error when the text outgrows
  // what the row starts can address (4 GB), or when the rows are shared.
  void beginRow();
  void addCell(std::string_view text) { addCell(text, false); }
  void addNull() { addCell({}, true); }
  // Gives back the unused end of the last block, and what reuse() took and the rows did not need.
  void shrink();

  std::string_view text(int row, int col) const;
  bool isNull(int row, int col) const;

  // Replaces cells of one row (by column; absent entries keep their value) with non-null texts.
  void rewriteRow(int row, const std::vector<const std::string *> &values);
  // Replaces every cell of one row; an absent value is null.
  void replaceRow(int row, const std::vector<std::optional<std::string>> &cells);
  void eraseRow(int row) { eraseRows({row}); }
  // Removes rows given in ascending order without repeats, in one pass.
  void eraseRows(const std::vector<int> &rows);

  // Sharing. publish() hands out the rows read for other sets to adopt (this set no longer adds to
  // them); adopt() makes this set read such rows (it starts unchanged).
  std::shared_ptr<const Stored> publish();
  void adopt(std::shared_ptr<const Stored> rows);
  // Something made once of the rows (a grid's JSON of them), kept with the shared rows for every
  // set that shows them unchanged: the first caller makes it, the others wait and take it. Its type
  // is the maker's business; one kind of maker uses it. Null when this set has changed its rows, or
  // its rows keep nothing (below).
  std::shared_ptr<const void> kept(const std::function<std::shared_ptr<const void>()> &make) const;
  // Whether published rows keep such a thing: while they are the current reading of their select,
  // not once they are out of date (dropping what was kept).
  static void keepMade(const Stored &rows, bool keep);

private:
  struct Rewritten {
    std::vector<std::string> cells;
    std::vector<bool> nulls;
  };

  void addCell(std::string_view text, bool null);
  Stored &writable();
  std::size_t physical(int row) const { return rows_.empty() ? row : rows_[row]; }

  std::shared_ptr<Stored> stored_;
  bool shared_ = false;
  std::vector<std::uint32_t> rows_; // physical row of each row once one was erased, else empty
  std::unordered_map<std::size_t, Rewritten> rewritten_; // by physical row
};

class ResultSet::Stored {
public:
  static constexpr int kOffsetBits = 20;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kOffsetBits;
  static constexpr std::size_t kMaxBlocks = std::size_t{1} << (32 - kOffsetBits);
  static constexpr std::uint8_t kLong = 0xFF; // the length is in long_

  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

  explicit Stored(int columns) : columns(columns) {}

  std::size_t rowCount() const { return rowStart.size(); }
  std::string_view text(std::size_t physicalRow, int col) const;
  bool isNull(std::size_t physicalRow, int col) const {
    return nulls[physicalRow * columns + static_cast<std::size_t>(col)];
  }

  void beginRow();
  void addCell(std::string_view text, bool null);
  void shrink();

  Block &newBlock(std::size_t capacity);
  bool startFits(std::size_t more) const;
  std::uint32_t startHere() const;
  std::size_t length(std::size_t cell) const {
    return lengths[cell] != kLong ? lengths[cell] : long_.at(cell);
  }

  const int columns;
  std::vector<Block> blocks;
  // Per physical row: the block's number in the high bits, the row's offset in it in the low ones.
  std::vector<std::uint32_t> rowStart;
  std::vector<std::uint8_t> lengths;                  // per physical cell
  std::unordered_map<std::size_t, std::size_t> long_; // lengths of 255 bytes and more
  std::vector<bool> nulls;                            // per physical cell
  std::vector<Block> spare;                           // blocks of an old set, to be filled again

  // What kept() keeps; guarded by the mutex.
  mutable std::mutex keptMutex;
  mutable bool keeps = false;
  mutable std::shared_ptr<const void> kept;
};

} // namespace data
