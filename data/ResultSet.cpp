#include "data/ResultSet.h"

#include "data/Connection.h"

#include <algorithm>
#include <cstring>

namespace data {

// ---- the rows as read

ResultSet::Stored::Block &ResultSet::Stored::newBlock(std::size_t capacity) {
  if (blocks.size() >= kMaxBlocks)
    throw Error("the result is too large to hold (more than 4 GB of text)");
  Block block;
  const std::size_t needed = std::max(kBlockSize, capacity);
  while (!spare.empty() && !block.bytes) {
    if (spare.back().capacity >= needed)
      block = std::move(spare.back());
    spare.pop_back();
  }
  if (!block.bytes) {
    block.capacity = needed;
    block.bytes = std::make_unique_for_overwrite<char[]>(block.capacity);
  }
  block.size = 0;
  blocks.push_back(std::move(block));
  return blocks.back();
}

// A row starts where its offset fits in a row start: in the first megabyte of a block.
bool ResultSet::Stored::startFits(std::size_t more) const {
  return !blocks.empty() && blocks.back().size < kBlockSize &&
         blocks.back().capacity - blocks.back().size >= more;
}

std::uint32_t ResultSet::Stored::startHere() const {
  return static_cast<std::uint32_t>(((blocks.size() - 1) << kOffsetBits) | blocks.back().size);
}

void ResultSet::Stored::beginRow() {
  if (!startFits(0))
    newBlock(0);
  rowStart.push_back(startHere());
}

void ResultSet::Stored::addCell(std::string_view text, bool null) {
  Block *block = &blocks.back();
  if (block->capacity - block->size < text.size()) {
    // The row moves to a new block with its cells so far: a row never spans two blocks.
    const std::size_t start = rowStart.back() & (kBlockSize - 1);
    const std::size_t carried = block->size - start;
    if (start == 0) { // the row has its block to itself: that block grows
      auto bigger = std::make_unique_for_overwrite<char[]>(carried + text.size());
      std::memcpy(bigger.get(), block->bytes.get(), carried);
      block->bytes = std::move(bigger);
      block->capacity = carried + text.size();
      return addCell(text, null);
    }
    Block &next = newBlock(carried + text.size());
    block = &blocks[blocks.size() - 2];
    std::memcpy(next.bytes.get(), block->bytes.get() + start, carried);
    block->size = start;
    next.size = carried;
    rowStart.back() = static_cast<std::uint32_t>((blocks.size() - 1) << kOffsetBits);
    block = &next;
  }
  if (!text.empty()) // a null has no bytes, and no address either
    std::memcpy(block->bytes.get() + block->size, text.data(), text.size());
  block->size += text.size();
  if (text.size() >= kLong) {
    lengths.push_back(kLong);
    long_.emplace(lengths.size() - 1, text.size());
  } else {
    lengths.push_back(static_cast<std::uint8_t>(text.size()));
  }
  nulls.push_back(null);
}

void ResultSet::Stored::shrink() {
  std::vector<Block>().swap(spare);
  if (!blocks.empty() && blocks.back().size < blocks.back().capacity) {
    Block &last = blocks.back();
    auto fitted = std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(last.size, 1));
    std::memcpy(fitted.get(), last.bytes.get(), last.size);
    last.bytes = std::move(fitted);
    last.capacity = last.size;
  }
  rowStart.shrink_to_fit();
  lengths.shrink_to_fit();
  nulls.shrink_to_fit();
}

std::string_view ResultSet::Stored::text(std::size_t physicalRow, int col) const {
  const std::uint32_t start = rowStart[physicalRow];
  const char *at = blocks[start >> kOffsetBits].bytes.get() + (start & (kBlockSize - 1));
  const std::size_t first = physicalRow * columns;
  for (int c = 0; c < col; ++c)
    at += length(first + c);
  return {at, length(first + col)};
}

// ---- one set's view of them

ResultSet::ResultSet() : stored_(std::make_shared<Stored>(0)) {}

void ResultSet::reset(int columns) {
  // A new store rather than a cleared one, so a large result's memory goes back at once (or stays
  // with the sets that share it).
  stored_ = std::make_shared<Stored>(columns);
  shared_ = false;
  std::vector<std::uint32_t>().swap(rows_);
  std::unordered_map<std::size_t, Rewritten>().swap(rewritten_);
}

void ResultSet::reuse(ResultSet &&old) {
  // Rows that other sets still show are theirs; only rows nobody else holds can be written over.
  if (old.stored_.use_count() == 1) {
    Stored &from = *old.stored_;
    Stored &to = writable();
    to.spare = std::move(from.blocks);
    // The emptied vectors keep their capacity, so they do not grow by copies either.
    to.rowStart = std::move(from.rowStart);
    to.lengths = std::move(from.lengths);
    to.nulls = std::move(from.nulls);
    to.rowStart.clear();
    to.lengths.clear();
    to.nulls.clear();
  }
  old.reset(0);
}

ResultSet::Stored &ResultSet::writable() {
  if (shared_)
    throw Error("shared rows cannot be added to");
  return *stored_;
}

int ResultSet::columns() const {
  return stored_->columns;
}

int ResultSet::rowCount() const {
  return static_cast<int>(rows_.empty() ? stored_->rowCount() : rows_.size());
}

void ResultSet::beginRow() {
  writable().beginRow();
}

void ResultSet::addCell(std::string_view text, bool null) {
  writable().addCell(text, null);
}

void ResultSet::shrink() {
  writable().shrink();
}

std::string_view ResultSet::text(int row, int col) const {
  const std::size_t at = physical(row);
  if (!rewritten_.empty())
    if (auto it = rewritten_.find(at); it != rewritten_.end())
      return it->second.cells[static_cast<std::size_t>(col)];
  return stored_->text(at, col);
}

bool ResultSet::isNull(int row, int col) const {
  const std::size_t at = physical(row);
  if (!rewritten_.empty())
    if (auto it = rewritten_.find(at); it != rewritten_.end())
      return it->second.nulls[static_cast<std::size_t>(col)];
  return stored_->isNull(at, col);
}

void ResultSet::rewriteRow(int row, const std::vector<const std::string *> &values) {
  // The row's new cells are held by this set alone; the rows as read stay as they are for the
  // others that share them.
  Rewritten next;
  const auto columns = static_cast<std::size_t>(this->columns());
  next.cells.reserve(columns);
  next.nulls.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string *value = c < values.size() ? values[c] : nullptr;
    const int col = static_cast<int>(c);
    next.cells.emplace_back(value ? std::string_view(*value) : text(row, col));
    next.nulls.push_back(value ? false : isNull(row, col));
  }
  rewritten_[physical(row)] = std::move(next);
}

void ResultSet::replaceRow(int row, const std::vector<std::optional<std::string>> &cells) {
  Rewritten next;
  const auto columns = static_cast<std::size_t>(this->columns());
  next.cells.reserve(columns);
  next.nulls.reserve(columns);
  for (std::size_t c = 0; c < columns; ++c) {
    const bool null = c >= cells.size() || !cells[c];
    next.cells.emplace_back(null ? std::string() : *cells[c]);
    next.nulls.push_back(null);
  }
  rewritten_[physical(row)] = std::move(next);
}

void ResultSet::eraseRows(const std::vector<int> &rows) {
  if (rows.empty())
    return;
  if (rows_.empty()) {
    rows_.resize(stored_->rowCount());
    for (std::size_t i = 0; i < rows_.size(); ++i)
      rows_[i] = static_cast<std::uint32_t>(i);
  }
  std::size_t kept = 0, next = 0;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (next < rows.size() && static_cast<std::size_t>(rows[next]) == row) {
      ++next;
      if (!rewritten_.empty())
        rewritten_.erase(rows_[row]);
      continue;
    }
    rows_[kept++] = rows_[row];
  }
  rows_.resize(kept);
  // The last row gone: back to an empty set, not to the identity order of the rows read.
  if (rows_.empty())
    reset(columns());
}

std::shared_ptr<const ResultSet::Stored> ResultSet::publish() {
  shared_ = true;
  return stored_;
}

void ResultSet::adopt(std::shared_ptr<const Stored> rows) {
  reset(0);
  // Only ever read through this set from now on: shared_ keeps every write away from it.
  stored_ = std::const_pointer_cast<Stored>(std::move(rows));
  shared_ = true;
}

std::shared_ptr<const void>
ResultSet::kept(const std::function<std::shared_ptr<const void>()> &make) const {
  if (!shared_ || !rows_.empty() || !rewritten_.empty())
    return nullptr;
  std::lock_guard lock(stored_->keptMutex);
  if (!stored_->keeps)
    return nullptr;
  if (!stored_->kept)
    stored_->kept = make();
  return stored_->kept;
}

void ResultSet::keepMade(const Stored &rows, bool keep) {
  std::lock_guard lock(rows.keptMutex);
  rows.keeps = keep;
  if (!keep)
    rows.kept.reset();
}

} // namespace data
