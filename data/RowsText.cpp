#include "data/RowsText.h"

#include "data/Connection.h"

#include <atomic>
#include <zlib.h>
#include <zstd.h>

namespace data {

namespace {
std::atomic<std::uint64_t> lastSerial{0};
} // namespace

RowsText::RowsText(std::string text, std::size_t rows)
    : text_(std::move(text)), rows_(rows), serial_(++lastSerial) {}

const std::string &RowsText::zstdFrame() const {
  std::lock_guard lock(mutex_);
  if (!zstdMade_) {
    std::string out(ZSTD_compressBound(text_.size()), '\0');
    // Level 1, as every answer is compressed: about 250 MB/s here, the register's JSON to a sixth.
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text_.data(), text_.size(), 1);
    if (ZSTD_isError(size))
      throw Error(std::string("zstd: ") + ZSTD_getErrorName(size));
    out.resize(size);
    out.shrink_to_fit();
    zstd_ = std::move(out);
    zstdMade_ = true;
  }
  return zstd_;
}

const std::string &RowsText::deflateBlocks() const {
  std::lock_guard lock(mutex_);
  if (!deflateMade_) {
    z_stream stream{};
    // Raw deflate (no zlib or gzip wrapper): the answer brings its own gzip header and trailer.
    // Level 6, not the 1 of an answer's own text: a chunk is compressed once and sent to every
    // session that shows it. The register's 100,000 rows go from 3.2 MB (level 1, 72 ms) to
    // 2.4 MB (228 ms): a quarter less to send over a plain-http office network, every time.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw Error("deflate: out of memory");
    std::string out(deflateBound(&stream, text_.size()) + 16, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text_.data()));
    stream.avail_in = static_cast<uInt>(text_.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // A sync flush ends the blocks on a byte, none of them final: more blocks may follow.
    const int rc = deflate(&stream, Z_SYNC_FLUSH);
    const std::size_t size = out.size() - stream.avail_out;
    const bool whole = stream.avail_in == 0;
    deflateEnd(&stream);
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || !whole)
      throw Error("deflate: the output did not fit its bound");
    out.resize(size);
    out.shrink_to_fit();
    deflate_ = std::move(out);
    crc_ = static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                              reinterpret_cast<const Bytef *>(text_.data()),
                                              static_cast<uInt>(text_.size())));
    deflateMade_ = true;
  }
  return deflate_;
}

std::uint32_t RowsText::crc32() const {
  deflateBlocks();
  std::lock_guard lock(mutex_);
  return crc_;
}

} // namespace data
