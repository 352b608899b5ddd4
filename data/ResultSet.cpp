#include "data/ResultSet.h"

#include "data/Connection.h"

#include "base/Memory.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace data {

// ---- one chunk of rows

namespace {

char *Allocate(std::size_t size) {
  auto *bytes = static_cast<char *>(std::malloc(size));
  if (!bytes)
    throw std::bad_alloc();
  return bytes;
}

} // namespace

ResultSet::Chunk::Chunk(int columns, std::size_t capacity)
    : columns(columns), bytes_(Allocate(std::max<std::size_t>(capacity, 1))),
      capacity_(std::max<std::size_t>(capacity, 1)) {
  // A chunk is filled as soon as it is made: a register's reading would otherwise take a page
  // fault every 4 KB of its text.
  base::PrefaultForWriting(bytes_.get(), capacity_);
}

void ResultSet::Chunk::reserve(std::size_t more) {
  if (capacity_ - size_ >= more)
    return;
  if (more > std::numeric_limits<std::uint32_t>::max() - size_)
    throw Error("the result is too large to hold (a chunk of more than 4 GB of text)");
  const std::size_t grown = std::max(size_ + more, capacity_ * 2);
  auto *bigger = static_cast<char *>(std::realloc(bytes_.get(), grown));
  if (!bigger)
    throw std::bad_alloc();
  (void)bytes_.release();
  bytes_.reset(bigger);
  capacity_ = grown;
}

void ResultSet::Chunk::beginRow() {
  rowStart_.push_back(static_cast<std::uint32_t>(size_));
}

void ResultSet::Chunk::addCell(std::string_view text, bool null) {
  reserve(text.size());
  if (!text.empty()) // a null has no bytes, and no address either
    std::memcpy(bytes_.get() + size_, text.data(), text.size());
  size_ += text.size();
  if (text.size() >= kLong) {
    lengths_.push_back(kLong);
    long_.emplace(lengths_.size() - 1, text.size());
  } else {
    lengths_.push_back(static_cast<std::uint8_t>(text.size()));
  }
  nulls_.push_back(null);
}

void ResultSet::Chunk::copyRow(const Chunk &from, std::size_t row) {
  beginRow();
  for (int c = 0; c < columns; ++c)
    addCell(from.text(row, c), from.isNull(row, c));
}

void ResultSet::Chunk::shrink() {
  if (size_ < capacity_) {
    const std::size_t fitted = std::max<std::size_t>(size_, 1);
    // Shrinking keeps the bytes where they are; a failed shrink only keeps the spare end.
    if (auto *kept = static_cast<char *>(std::realloc(bytes_.get(), fitted))) {
      (void)bytes_.release();
      bytes_.reset(kept);
      capacity_ = fitted;
    }
  }
  rowStart_.shrink_to_fit();
  lengths_.shrink_to_fit();
  nulls_.shrink_to_fit();
}

std::string_view ResultSet::Chunk::text(std::size_t row, int col) const {
  const char *at = bytes_.get() + rowStart_[row];
  const std::size_t first = row * static_cast<std::size_t>(columns);
  for (int c = 0; c < col; ++c)
    at += length(first + static_cast<std::size_t>(c));
  return {at, length(first + static_cast<std::size_t>(col))};
}

std::shared_ptr<const RowsText> ResultSet::Chunk::text() const {
  std::lock_guard lock(textMutex_);
  if (!keepsText_)
    return nullptr;
  if (!text_) {
    std::string out;
    out.reserve(size_ + rowCount() * (static_cast<std::size_t>(columns) * 3 + 3) + 64);
    base::PrefaultForWriting(out.data(), out.capacity());
    appendJson(out, 0, rowCount());
    text_ = std::make_shared<const RowsText>(std::move(out), rowCount());
  }
  return text_;
}

void ResultSet::Chunk::appendJson(std::string &out, std::size_t from, std::size_t to) const {
  const auto width = static_cast<std::size_t>(columns);
  for (std::size_t row = from; row < to; ++row) {
    if (row != from)
      out.push_back(',');
    out.push_back('[');
    const char *at = bytes_.get() + rowStart_[row];
    for (std::size_t cell = row * width, end = cell + width; cell < end; ++cell) {
      if (cell != row * width)
        out.push_back(',');
      const std::size_t size = length(cell);
      if (nulls_[cell])
        out += "null";
      else
        AppendJsonString(out, {at, size});
      at += size;
    }
    out.push_back(']');
  }
}

void ResultSet::Chunk::keepText(bool keep) const {
  std::lock_guard lock(textMutex_);
  keepsText_ = keep;
  if (!keep)
    text_.reset();
}

// ---- a sequence of chunks

ResultSet::Rows::Rows(int columns, std::vector<std::shared_ptr<const Chunk>> chunks)
    : columns(columns), chunks_(std::move(chunks)) {
  starts_.reserve(chunks_.size());
  for (const auto &chunk : chunks_) {
    starts_.push_back(rowCount_);
    rowCount_ += chunk->rowCount();
  }
}

std::pair<const ResultSet::Chunk *, std::size_t> ResultSet::Rows::locate(std::size_t row) const {
  // Rows are mostly asked for one after another (an answer, an export): the chunk found last by
  // this thread is tried first. It is checked against these rows' own starts, so a hint left by
  // other rows (even ones at the same address since) only costs the search.
  thread_local const Rows *lastRows = nullptr;
  thread_local std::size_t lastIndex = 0;
  if (lastRows == this && lastIndex < starts_.size() && starts_[lastIndex] <= row &&
      (lastIndex + 1 == starts_.size() || row < starts_[lastIndex + 1]))
    return {chunks_[lastIndex].get(), row - starts_[lastIndex]};
  // The chunk whose first row is the last one at or before row.
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), row);
  const auto index = static_cast<std::size_t>(after - starts_.begin()) - 1;
  lastRows = this;
  lastIndex = index;
  return {chunks_[index].get(), row - starts_[index]};
}

ResultSet::Chunk &ResultSet::Rows::last() {
  // Only the set that reads the rows writes to them, before they are published.
  return const_cast<Chunk &>(*chunks_.back());
}

void ResultSet::Rows::beginRow() {
  if (chunks_.empty() || chunks_.back()->full()) {
    // The next chunk starts as large as the last one ended: a register's chunks are then made in
    // one allocation each instead of by doubling.
    std::size_t capacity = 4096;
    if (!chunks_.empty()) {
      last().shrink();
      capacity = chunks_.back()->bytes() + chunks_.back()->bytes() / 8;
    }
    starts_.push_back(rowCount_);
    chunks_.push_back(std::make_shared<Chunk>(columns, capacity));
  }
  last().beginRow();
  ++rowCount_;
}

void ResultSet::Rows::shrink() {
  if (!chunks_.empty())
    last().shrink();
}

void ResultSet::Rows::keepText(bool keep) const {
  for (const auto &chunk : chunks_)
    chunk->keepText(keep);
}

// ---- one set's view of them

ResultSet::ResultSet() : stored_(std::make_shared<Rows>(0)) {}

void ResultSet::reset(int columns) {
  // A new store rather than a cleared one, so a large result's memory goes back at once (or stays
  // with the sets that share it).
  stored_ = std::make_shared<Rows>(columns);
  shared_ = false;
  std::vector<std::uint32_t>().swap(order_);
  std::unordered_map<std::size_t, Rewritten>().swap(rewritten_);
  std::vector<ColumnRewritten>().swap(columnsRewritten_);
}

ResultSet::Rows &ResultSet::writable() {
  if (shared_)
    throw Error("shared rows cannot be added to");
  return *stored_;
}

int ResultSet::columns() const {
  return stored_->columns;
}

int ResultSet::rowCount() const {
  return static_cast<int>(order_.empty() ? stored_->rowCount() : order_.size());
}

void ResultSet::beginRow() {
  writable().beginRow();
}

void ResultSet::addCell(std::string_view text, bool null) {
  writable().last().addCell(text, null);
}

void ResultSet::shrink() {
  writable().shrink();
}

const std::vector<std::shared_ptr<const ResultSet::Chunk>> &ResultSet::chunksRead() const {
  return stored_->chunks();
}

const std::string *ResultSet::columnRewritten(std::size_t at, int col) const {
  for (auto it = columnsRewritten_.rbegin(); it != columnsRewritten_.rend(); ++it)
    if (it->col == col && it->rows[at])
      return &it->value;
  return nullptr;
}

std::string_view ResultSet::text(int row, int col) const {
  const std::size_t at = physical(row);
  if (!rewritten_.empty())
    if (auto it = rewritten_.find(at); it != rewritten_.end())
      return it->second.cells[static_cast<std::size_t>(col)];
  if (!columnsRewritten_.empty())
    if (const std::string *value = columnRewritten(at, col))
      return *value;
  const auto [chunk, inChunk] = stored_->locate(at);
  return chunk->text(inChunk, col);
}

bool ResultSet::isNull(int row, int col) const {
  const std::size_t at = physical(row);
  if (!rewritten_.empty())
    if (auto it = rewritten_.find(at); it != rewritten_.end())
      return it->second.nulls[static_cast<std::size_t>(col)];
  if (!columnsRewritten_.empty() && columnRewritten(at, col))
    return false;
  const auto [chunk, inChunk] = stored_->locate(at);
  return chunk->isNull(inChunk, col);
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

void ResultSet::rewriteColumn(const std::vector<int> &rows, int col, const std::string &value) {
  if (rows.empty())
    return;
  ColumnRewritten next{col, value, std::vector<bool>(stored_->rowCount(), false)};
  for (int row : rows) {
    const std::size_t at = physical(row);
    next.rows[at] = true;
    // A row rewritten whole keeps its own cells, which this changes too.
    if (!rewritten_.empty())
      if (auto it = rewritten_.find(at); it != rewritten_.end()) {
        it->second.cells[static_cast<std::size_t>(col)] = value;
        it->second.nulls[static_cast<std::size_t>(col)] = false;
      }
  }
  columnsRewritten_.push_back(std::move(next));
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
  if (order_.empty()) {
    order_.resize(stored_->rowCount());
    for (std::size_t i = 0; i < order_.size(); ++i)
      order_[i] = static_cast<std::uint32_t>(i);
  }
  std::size_t kept = 0, next = 0;
  for (std::size_t row = 0; row < order_.size(); ++row) {
    if (next < rows.size() && static_cast<std::size_t>(rows[next]) == row) {
      ++next;
      if (!rewritten_.empty())
        rewritten_.erase(order_[row]);
      continue;
    }
    order_[kept++] = order_[row];
  }
  order_.resize(kept);
  // The last row gone: back to an empty set, not to the identity order of the rows read.
  if (order_.empty())
    reset(columns());
}

bool ResultSet::appendJson(std::string &out, std::size_t first, std::size_t count) const {
  if (!order_.empty() || !rewritten_.empty() || !columnsRewritten_.empty())
    return false;
  const std::size_t end = std::min(first + count, stored_->rowCount());
  if (first >= end)
    return true;
  // Sized for the plain text plus quotes and separators before writing, so the answer is never
  // copied to a larger buffer as it grows; escapes beyond that are rare.
  const auto &chunks = stored_->chunks();
  const auto [firstChunk, firstRow] = stored_->locate(first);
  std::size_t size =
      out.size() + (end - first) * (static_cast<std::size_t>(columns()) * 3 + 3) + 64;
  std::size_t index = 0;
  while (chunks[index].get() != firstChunk)
    ++index;
  for (std::size_t c = index, row = first - firstRow; c < chunks.size() && row < end; ++c) {
    size += chunks[c]->bytes();
    row += chunks[c]->rowCount();
  }
  out.reserve(size + size / 64);
  base::PrefaultForWriting(out.data() + out.size(), out.capacity() - out.size());
  std::size_t row = first - firstRow; // the first row of chunk `index`
  for (std::size_t c = index; c < chunks.size() && row < end; ++c) {
    const Chunk &chunk = *chunks[c];
    const std::size_t from = row < first ? first - row : 0;
    const std::size_t to = std::min(chunk.rowCount(), end - row);
    if (from < to) {
      if (row + from != first)
        out.push_back(',');
      chunk.appendJson(out, from, to);
    }
    row += chunk.rowCount();
  }
  return true;
}

std::shared_ptr<const ResultSet::Rows> ResultSet::publish() {
  shared_ = true;
  return stored_;
}

void ResultSet::adopt(std::shared_ptr<const Rows> rows) {
  reset(0);
  // Only ever read through this set from now on: shared_ keeps every write away from it.
  stored_ = std::const_pointer_cast<Rows>(std::move(rows));
  shared_ = true;
}

std::optional<std::vector<std::shared_ptr<const RowsText>>> ResultSet::sharedText() const {
  if (!shared_ || !order_.empty() || !rewritten_.empty() || !columnsRewritten_.empty())
    return std::nullopt;
  std::vector<std::shared_ptr<const RowsText>> texts;
  texts.reserve(stored_->chunks().size());
  for (const auto &chunk : stored_->chunks()) {
    std::shared_ptr<const RowsText> text = chunk->text();
    if (!text)
      return std::nullopt;
    texts.push_back(std::move(text));
  }
  return texts;
}

} // namespace data
