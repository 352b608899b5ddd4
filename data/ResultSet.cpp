#include "data/ResultSet.h"

#include "data/Connection.h"

#include <cstring>

namespace data {

void ResultSet::reset(int columns) {
  columns_ = columns;
  // Swapped with empties, not cleared, so a large result's memory goes back at once.
  std::vector<Block>().swap(blocks_);
  std::vector<std::uint32_t>().swap(rowStart_);
  std::vector<std::uint8_t>().swap(lengths_);
  std::unordered_map<std::size_t, std::size_t>().swap(long_);
  std::vector<bool>().swap(nulls_);
  std::vector<std::uint32_t>().swap(rows_);
  std::vector<Block>().swap(spare_);
}

void ResultSet::reuse(ResultSet &&old) {
  spare_ = std::move(old.blocks_);
  // The emptied vectors keep their capacity, so they do not grow by copies either.
  rowStart_ = std::move(old.rowStart_);
  lengths_ = std::move(old.lengths_);
  nulls_ = std::move(old.nulls_);
  rowStart_.clear();
  lengths_.clear();
  nulls_.clear();
  old.reset(0);
}

ResultSet::Block &ResultSet::newBlock(std::size_t capacity) {
  if (blocks_.size() >= kMaxBlocks)
    throw Error("the result is too large to hold (more than 4 GB of text)");
  Block block;
  const std::size_t needed = std::max(kBlockSize, capacity);
  while (!spare_.empty() && !block.bytes) {
    if (spare_.back().capacity >= needed)
      block = std::move(spare_.back());
    spare_.pop_back();
  }
  if (!block.bytes) {
    block.capacity = needed;
    block.bytes = std::make_unique_for_overwrite<char[]>(block.capacity);
  }
  block.size = 0;
  blocks_.push_back(std::move(block));
  return blocks_.back();
}

// A row starts where its offset fits in a row start: in the first megabyte of a block.
bool ResultSet::startFits(std::size_t more) const {
  return !blocks_.empty() && blocks_.back().size < kBlockSize &&
         blocks_.back().capacity - blocks_.back().size >= more;
}

std::uint32_t ResultSet::startHere() const {
  return static_cast<std::uint32_t>(((blocks_.size() - 1) << kOffsetBits) | blocks_.back().size);
}

void ResultSet::beginRow() {
  if (!startFits(0))
    newBlock(0);
  rowStart_.push_back(startHere());
}

void ResultSet::setLength(std::size_t cell, std::size_t size) {
  long_.erase(cell);
  if (size >= kLong) {
    lengths_[cell] = kLong;
    long_.emplace(cell, size);
  } else {
    lengths_[cell] = static_cast<std::uint8_t>(size);
  }
}

void ResultSet::addCell(std::string_view text, bool null) {
  Block *block = &blocks_.back();
  if (block->capacity - block->size < text.size()) {
    // The row moves to a new block with its cells so far: a row never spans two blocks.
    const std::size_t rowStart = rowStart_.back() & (kBlockSize - 1);
    const std::size_t carried = block->size - rowStart;
    if (rowStart == 0) { // the row has its block to itself: that block grows
      auto bigger = std::make_unique_for_overwrite<char[]>(carried + text.size());
      std::memcpy(bigger.get(), block->bytes.get(), carried);
      block->bytes = std::move(bigger);
      block->capacity = carried + text.size();
      return addCell(text, null);
    }
    Block &next = newBlock(carried + text.size());
    block = &blocks_[blocks_.size() - 2];
    std::memcpy(next.bytes.get(), block->bytes.get() + rowStart, carried);
    block->size = rowStart;
    next.size = carried;
    rowStart_.back() = static_cast<std::uint32_t>((blocks_.size() - 1) << kOffsetBits);
    block = &next;
  }
  if (!text.empty()) // a null has no bytes, and no address either
    std::memcpy(block->bytes.get() + block->size, text.data(), text.size());
  block->size += text.size();
  lengths_.push_back(0);
  setLength(lengths_.size() - 1, text.size());
  nulls_.push_back(null);
}

void ResultSet::shrink() {
  std::vector<Block>().swap(spare_);
  if (!blocks_.empty() && blocks_.back().size < blocks_.back().capacity) {
    Block &last = blocks_.back();
    auto fitted = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(last.size, 1));
    std::memcpy(fitted.get(), last.bytes.get(), last.size);
    last.bytes = std::move(fitted);
    last.capacity = last.size;
  }
  rowStart_.shrink_to_fit();
  lengths_.shrink_to_fit();
  nulls_.shrink_to_fit();
}

const char *ResultSet::rowText(std::size_t physicalRow) const {
  const std::uint32_t start = rowStart_[physicalRow];
  return blocks_[start >> kOffsetBits].bytes.get() + (start & (kBlockSize - 1));
}

std::string_view ResultSet::text(int row, int col) const {
  const std::size_t first = physical(row) * columns_;
  const char *at = rowText(physical(row));
  for (int c = 0; c < col; ++c)
    at += length(first + c);
  return {at, length(first + col)};
}

void ResultSet::rewriteRow(int row, const std::vector<const std::string *> &values) {
  // The whole row is written again after the last row: its cells stay together, so reading it
  // works as before, and the other rows do not move.
  std::string moved;
  std::vector<std::size_t> sizes(static_cast<std::size_t>(columns_));
  for (int col = 0; col < columns_; ++col) {
    const auto c = static_cast<std::size_t>(col);
    const std::string *value = c < values.size() ? values[c] : nullptr;
    const std::string_view text = value ? std::string_view(*value) : this->text(row, col);
    moved.append(text);
    sizes[c] = text.size();
  }
  if (!startFits(moved.size()))
    newBlock(moved.size());
  const std::uint32_t start = startHere();
  Block &block = blocks_.back();
  std::memcpy(block.bytes.get() + block.size, moved.data(), moved.size());
  block.size += moved.size();
  rowStart_[physical(row)] = start;
  for (int col = 0; col < columns_; ++col) {
    const auto c = static_cast<std::size_t>(col);
    setLength(physical(row) * columns_ + c, sizes[c]);
    if (c < values.size() && values[c])
      nulls_[physical(row) * columns_ + c] = false;
  }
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
