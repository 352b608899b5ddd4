#pragma once

#include "data/RowsText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace data {

// The rows of a select, held compactly in chunks of a few hundred kilobytes: every cell's bytes of
// a chunk in one buffer, a start offset per row and a one-byte length per cell. A register of
// 100,000 rows costs little more than its text and a few hundred allocations, where a string per
// cell cost an allocation and 32 bytes more per cell.
//
// The rows as read never change afterwards, so several sets can share them (sessions showing the
// same register hold it once): removing rows and rewriting a row change only the set that does it.
// A newer version of shared rows (the process's own write applied to them) is made of the same
// chunks but the few it changed, so it costs what those chunks cost, and so does their text.
class ResultSet {
public:
  class Chunk;
  // The rows as read: a sequence of chunks, immutable once published, shared by every set that
  // adopts them.
  class Rows;

  // A chunk ends at whichever comes first: small enough that a write rebuilds one quickly, large
  // enough that a register is a few hundred of them.
  static constexpr std::size_t kChunkRows = 1024;
  static constexpr std::size_t kChunkBytes = 512 * 1024;

  ResultSet();

  // Empties the set for rows of the given width.
  void reset(int columns);
  int columns() const;
  int rowCount() const;

  // Reading: begin a row, then add its cells in order. Throws data::Error when a chunk outgrows
  // what its row starts can address (4 GB), or when the rows are shared.
  void beginRow();
  void addCell(std::string_view text) { addCell(text, false); }
  void addNull() { addCell({}, true); }
  // Gives back the unused end of the last chunk.
  void shrink();
  // The chunks read so far, while reading: all but the last are whole and no longer change.
  const std::vector<std::shared_ptr<const Chunk>> &chunksRead() const;

  std::string_view text(int row, int col) const;
  bool isNull(int row, int col) const;

  // Replaces cells of one row (by column; absent entries keep their value) with non-null texts.
  void rewriteRow(int row, const std::vector<const std::string *> &values);
  // Gives one column of many rows (ascending or not, no repeats needed) the same non-null text: a
  // change of many records at once costs one mark per row, not a copy of each row.
  void rewriteColumn(const std::vector<int> &rows, int col, const std::string &value);
  // Replaces every cell of one row; an absent value is null.
  void replaceRow(int row, const std::vector<std::optional<std::string>> &cells);
  void eraseRow(int row) { eraseRows({row}); }
  // Removes rows given in ascending order without repeats, in one pass.
  void eraseRows(const std::vector<int> &rows);

  // Appends rows [first, first + count) as the grid's JSON writes them, chunk by chunk: a large
  // result that is no shared text is written for each answer, and finding every cell by its row
  // and column took twice as long as writing it. False (nothing appended) when this set has
  // changed its rows; the caller writes them cell by cell then.
  bool appendJson(std::string &out, std::size_t first, std::size_t count) const;

  // Sharing. publish() hands out the rows read for other sets to adopt (this set no longer adds to
  // them); adopt() makes this set read such rows (it starts unchanged).
  std::shared_ptr<const Rows> publish();
  void adopt(std::shared_ptr<const Rows> rows);
  // The grid's text of the rows, chunk by chunk, made once for every set that shows the same
  // unchanged shared rows. Nothing when this set has changed its rows, or when its rows are not
  // (or no longer) the current reading of their select (see Rows::keepText).
  std::optional<std::vector<std::shared_ptr<const RowsText>>> sharedText() const;

private:
  struct Rewritten {
    std::vector<std::string> cells;
    std::vector<bool> nulls;
  };
  // One column of the marked rows holds value (a later one over an earlier).
  struct ColumnRewritten {
    int col;
    std::string value;
    std::vector<bool> rows; // by physical row
  };
  // The column's rewritten text of a physical row, if any.
  const std::string *columnRewritten(std::size_t at, int col) const;

  void addCell(std::string_view text, bool null);
  Rows &writable();
  std::size_t physical(int row) const { return order_.empty() ? row : order_[row]; }

  std::shared_ptr<Rows> stored_;
  bool shared_ = false;
  std::vector<std::uint32_t> order_; // physical row of each row once one was erased, else empty
  std::unordered_map<std::size_t, Rewritten> rewritten_; // by physical row; over columnsRewritten_
  std::vector<ColumnRewritten> columnsRewritten_;        // in the order they were made
};

class ResultSet::Chunk {
public:
  static constexpr std::uint8_t kLong = 0xFF; // the length is in long_

  explicit Chunk(int columns, std::size_t capacity = 4096);

  std::size_t rowCount() const { return rowStart_.size(); }
  std::size_t bytes() const { return size_; }
  bool full() const { return rowCount() >= kChunkRows || size_ >= kChunkBytes; }
  std::string_view text(std::size_t row, int col) const;
  bool isNull(std::size_t row, int col) const {
    return nulls_[row * static_cast<std::size_t>(columns) + static_cast<std::size_t>(col)];
  }

  void beginRow();
  void addCell(std::string_view text, bool null);
  // Appends row `row` of another chunk of the same width.
  void copyRow(const Chunk &from, std::size_t row);
  void shrink();

  // The grid's text of this chunk's rows, made on the first call; null while the chunk keeps none.
  std::shared_ptr<const RowsText> text() const;
  // Appends rows [from, to) as the grid's JSON writes them (see RowsText), walking the cells in
  // order rather than finding each one by its row and column.
  void appendJson(std::string &out, std::size_t from, std::size_t to) const;
  // Whether the chunk keeps its text: while it is part of its select's current reading, not once
  // it is out of date (its text goes then; the few sets still showing it write their own).
  void keepText(bool keep) const;

  const int columns;

private:
  std::size_t length(std::size_t cell) const {
    return lengths_[cell] != kLong ? lengths_[cell] : long_.at(cell);
  }
  void reserve(std::size_t more);

  // malloc'd, so the unused end goes back without a copy (realloc shrinks in place).
  struct Free {
    void operator()(char *bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char, Free> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<std::uint32_t> rowStart_;               // per row: its offset in bytes_
  std::vector<std::uint8_t> lengths_;                 // per cell
  std::unordered_map<std::size_t, std::size_t> long_; // lengths of 255 bytes and more
  std::vector<bool> nulls_;                           // per cell

  mutable std::mutex textMutex_;
  mutable std::shared_ptr<const RowsText> text_;
  mutable bool keepsText_ = false;
};

class ResultSet::Rows {
public:
  explicit Rows(int columns) : columns(columns) {}
  Rows(int columns, std::vector<std::shared_ptr<const Chunk>> chunks);

  std::size_t rowCount() const { return rowCount_; }
  // The chunk that holds a row, and the row's place in it.
  std::pair<const Chunk *, std::size_t> locate(std::size_t row) const;
  const std::vector<std::shared_ptr<const Chunk>> &chunks() const { return chunks_; }

  // Reading.
  Chunk &last();
  void beginRow();
  void shrink();

  // Chunk::keepText for every chunk.
  void keepText(bool keep) const;

  const int columns;

private:
  std::vector<std::shared_ptr<const Chunk>> chunks_;
  std::vector<std::size_t> starts_; // the first row of each chunk
  std::size_t rowCount_ = 0;
};

} // namespace data
