#pragma once

#include "base/JsonString.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace data {

// Rows as the grid's JSON carries them: each row an array of its cells (a text as a JSON string,
// '<' and '>' escaped so the text may sit inside HTML; a null as null), rows separated by commas.
// Written once per chunk of a shared reading for every session that shows it, with the compressed
// forms an answer splices in as they are: a zstd frame (an answer may be several frames), and
// raw deflate blocks that end on a byte without a final block (a gzip answer is one stream of
// blocks, so the rest of the answer is compressed around them and the checksums combined).
class RowsText {
public:
  // rows: how many rows the text holds.
  RowsText(std::string text, std::size_t rows);
  RowsText(const RowsText &) = delete;
  RowsText &operator=(const RowsText &) = delete;

  const std::string &text() const { return text_; }
  std::size_t rowCount() const { return rows_; }
  // Told apart from every other text made by this process, never reused (a freed text's address
  // may be): the same serial means the same rows, byte for byte, so a grid can tell the browser
  // "these rows you hold already" by it.
  std::uint64_t serial() const { return serial_; }
  // Each made on the first call. Throw data::Error when the library fails (out of memory).
  const std::string &zstdFrame() const;
  const std::string &deflateBlocks() const;
  // The CRC-32 of the text, as gzip's trailer sums it.
  std::uint32_t crc32() const;

private:
  std::string text_;
  std::size_t rows_;
  std::uint64_t serial_;
  mutable std::mutex mutex_;
  mutable std::string zstd_, deflate_;
  mutable bool zstdMade_ = false, deflateMade_ = false;
  mutable std::uint32_t crc_ = 0;
};

// Writes text as a JSON string literal, escaped as RowsText says.
using base::AppendJsonString;

} // namespace data
