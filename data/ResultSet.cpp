#include "data/ResultSet.h"

#include "data/Connection.h"

namespace data {

void ResultSet::reset(int columns) {
  columns_ = columns;
  // Swapped with empties, not cleared, so a large result's memory goes back at once.
  std::string().swap(text_);
  std::string().swap(rewritten_);
  std::vector<std::uint32_t>().swap(rowStart_);
  std::vector<std::uint8_t>().swap(lengths_);
  std::unordered_map<std::size_t, std::size_t>().swap(long_);
  std::vector<bool>().swap(nulls_);
  std::vector<std::uint32_t>().swap(rows_);
}

void ResultSet::beginRow() {
  if (text_.size() >= kRewritten)
    throw Error("the result is too large to hold (more than 2 GB of text)");
  rowStart_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void ResultSet::addCell(std::string_view text, bool null) {
  const std::size_t cell = lengths_.size();
  if (text.size() >= kLong) {
    lengths_.push_back(kLong);
    long_.emplace(cell, text.size());
  } else {
    lengths_.push_back(static_cast<std::uint8_t>(text.size()));
  }
  nulls_.push_back(null);
  text_.append(text);
}

void ResultSet::shrink() {
  text_.shrink_to_fit();
  rowStart_.shrink_to_fit();
  lengths_.shrink_to_fit();
  nulls_.shrink_to_fit();
}

std::string_view ResultSet::text(int row, int col) const {
  const std::size_t first = physical(row) * columns_;
  const std::uint32_t start = rowStart_[physical(row)];
  const std::string &buffer = start & kRewritten ? rewritten_ : text_;
  std::size_t at = start & ~kRewritten;
  for (int c = 0; c < col; ++c)
    at += length(first + c);
  return {buffer.data() + at, length(first + col)};
}

void ResultSet::rewriteRow(int row, const std::vector<const std::string *> &values) {
  if (rewritten_.size() >= kRewritten)
    throw Error("too many edits to hold in the result");
  // The whole row moves to the end of the rewritten rows: its cells stay contiguous, so reading it
  // works as before, and the other rows do not move.
  std::string moved;
  std::vector<std::size_t> lengths(static_cast<std::size_t>(columns_));
  for (int col = 0; col < columns_; ++col) {
    const std::string *value =
        col < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(col)] : nullptr;
    std::string_view text = value ? std::string_view(*value) : this->text(row, col);
    moved.append(text);
    lengths[static_cast<std::size_t>(col)] = text.size();
  }
  for (int col = 0; col < columns_; ++col) {
    const std::size_t cell = physical(row) * columns_ + col;
    const std::size_t size = lengths[static_cast<std::size_t>(col)];
    long_.erase(cell);
    if (size >= kLong) {
      lengths_[cell] = kLong;
      long_.emplace(cell, size);
    } else {
      lengths_[cell] = static_cast<std::uint8_t>(size);
    }
    if (col < static_cast<int>(values.size()) && values[static_cast<std::size_t>(col)])
      nulls_[cell] = false;
  }
  rowStart_[physical(row)] = static_cast<std::uint32_t>(rewritten_.size()) | kRewritten;
  rewritten_ += moved;
}

void ResultSet::eraseRows(const std::vector<int> &rows) {
  if (rows.empty())
    return;
  if (rows_.empty()) {
    rows_.resize(rowStart_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i)
      rows_[i] = static_cast<std::uint32_t>(i);
  }
  std::size_t kept = 0, next = 0;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (next < rows.size() && static_cast<std::size_t>(rows[next]) == row) {
      ++next;
      continue;
    }
    rows_[kept++] = rows_[row];
  }
  rows_.resize(kept);
  // The last row gone: back to an empty set, not to the identity order of the rows read.
  if (rows_.empty())
    reset(columns_);
}

} // namespace data
