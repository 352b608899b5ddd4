#include "data/RowsText.h"

#include "data/Connection.h"

#include <zlib.h>
#include <zstd.h>

namespace data {

namespace {

// Which bytes a JSON string literal cannot carry as they are: the quote, the backslash, control
// characters, and '<' and '>'.
struct EscapeTable {
  bool escape[256] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c)
      escape[c] = true;
    escape[static_cast<unsigned char>('"')] = true;
    escape[static_cast<unsigned char>('\\')] = true;
    escape[static_cast<unsigned char>('<')] = true;
    escape[static_cast<unsigned char>('>')] = true;
  }
};
constexpr EscapeTable kEscape;

void AppendEscaped(std::string &out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  switch (c) {
  case '"':
    out += "\\\"";
    break;
  case '\\':
    out += "\\\\";
    break;
  case '\n':
    out += "\\n";
    break;
  case '\r':
    out += "\\r";
    break;
  case '\t':
    out += "\\t";
    break;
  default:
    out += "\\u00";
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
}

} // namespace

void AppendJsonString(std::string &out, std::string_view text) {
  // Runs of plain bytes (all of a Chinese text) are copied in one piece.
  out.push_back('"');
  const char *p = text.data();
  const char *const end = p + text.size();
  while (p != end) {
    const char *run = p;
    while (p != end && !kEscape.escape[static_cast<unsigned char>(*p)])
      ++p;
    out.append(run, static_cast<std::size_t>(p - run));
    if (p != end)
      AppendEscaped(out, static_cast<unsigned char>(*p++));
  }
  out.push_back('"');
}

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
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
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
