#include "web/http/Compression.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

namespace web {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

bool SameToken(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Whether one element of Accept-Encoding ("gzip", "zstd;q=0.5", "br; q=0") names the coding
// with a weight above zero.
bool Accepts(std::string_view element, std::string_view coding) {
  std::string_view name = element.substr(0, element.find(';'));
  if (!SameToken(Trim(name), coding))
    return false;
  for (std::size_t at = element.find(';'); at != std::string_view::npos;) {
    std::size_t next = element.find(';', at + 1);
    std::string_view param = Trim(element.substr(
        at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1));
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      // q=0, q=0.0, q=0.000 refuse the coding; anything else up to 1 accepts it.
      std::string_view value = Trim(param.substr(2));
      return value.find_first_not_of("0.") != std::string_view::npos;
    }
    at = next;
  }
  return true;
}

bool Names(std::string_view header, std::string_view coding) {
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    if (Accepts(header.substr(0, comma), coding))
      return true;
    if (comma == std::string_view::npos)
      break;
    header.remove_prefix(comma + 1);
  }
  return false;
}

// The compressor writes into a buffer of its bound that is not zero-filled first: the pages past
// what it writes are never touched. Zero-filling the bound of a million rows' answer (160 MB) and
// faulting its pages in took longer than compressing it.
template <typename Compress> std::string IntoBound(std::size_t bound, Compress compress) {
  auto buffer = std::make_unique_for_overwrite<char[]>(bound);
  const std::size_t size = compress(buffer.get(), bound);
  return std::string(buffer.get(), size);
}

// Above this an answer is compressed by two threads: it is a register far larger than the usual
// one, and its answer waits for the whole of it.
constexpr std::size_t kCompressApart = 16u << 20;

std::string Zstd(std::string_view data, Effort effort) {
  using Context = std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)>;
  Context context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!context)
    throw std::runtime_error("zstd: out of memory");
  // Level 1 writes about 250 MB/s here and takes the register's JSON to a sixth; the assets are
  // small and done once.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, effort == Effort::fast ? 1 : 19);
  // A library built without threads refuses the setting and compresses alone.
  if (data.size() >= kCompressApart)
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, 2);
  return IntoBound(ZSTD_compressBound(data.size()), [&](char *out, std::size_t bound) {
    const std::size_t size = ZSTD_compress2(context.get(), out, bound, data.data(), data.size());
    if (ZSTD_isError(size))
      throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
    return size;
  });
}

std::string Gzip(std::string_view data, Effort effort) {
  // libdeflate's level 1 is twice as fast as zlib's and smaller; it compresses whole buffers,
  // which is what an answer is.
  using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;
  Compressor compressor(libdeflate_alloc_compressor(effort == Effort::fast ? 1 : 12),
                        &libdeflate_free_compressor);
  if (!compressor)
    throw std::runtime_error("gzip: out of memory");
  return IntoBound(libdeflate_gzip_compress_bound(compressor.get(), data.size()),
                   [&](char *out, std::size_t bound) {
                     const std::size_t size = libdeflate_gzip_compress(
                         compressor.get(), data.data(), data.size(), out, bound);
                     if (size == 0)
                       throw std::runtime_error("gzip: the output did not fit its bound");
                     return size;
                   });
}

} // namespace

Coding ChooseCoding(std::string_view acceptEncoding) {
  if (Names(acceptEncoding, "zstd"))
    return Coding::zstd;
  if (Names(acceptEncoding, "gzip"))
    return Coding::gzip;
  return Coding::identity;
}

const char *CodingName(Coding coding) {
  switch (coding) {
  case Coding::gzip:
    return "gzip";
  case Coding::zstd:
    return "zstd";
  default:
    return "";
  }
}

namespace {

void CheckOrder(std::string_view answer, const std::vector<SharedPart> &parts) {
  std::size_t at = 0;
  for (const SharedPart &part : parts) {
    if (!part.text || part.offset < at || part.offset > answer.size())
      throw std::invalid_argument("shared parts out of order in an answer");
    at = part.offset;
  }
}

// One deflate stream's settings for many pieces: reset between them, so that no piece refers back
// into another (pieces of other compressors go between them), without a new allocation for each.
class Deflater {
public:
  Deflater() {
    if (deflateInit2(&stream_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflate: out of memory");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  void append(std::string &out, std::string_view data, bool final) {
    deflateReset(&stream_);
    const std::size_t start = out.size();
    out.resize(start + deflateBound(&stream_, data.size()) + 16);
    stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    stream_.next_out = reinterpret_cast<Bytef *>(out.data() + start);
    stream_.avail_out = static_cast<uInt>(out.size() - start);
    // A sync flush ends on a byte with an empty stored block, so the next piece's blocks follow.
    const int rc = deflate(&stream_, final ? Z_FINISH : Z_SYNC_FLUSH);
    if (rc != (final ? Z_STREAM_END : Z_OK) || stream_.avail_in != 0)
      throw std::runtime_error("deflate: the output did not fit its bound");
    out.resize(out.size() - stream_.avail_out);
  }

private:
  z_stream stream_{};
};

std::uint32_t Crc(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                          reinterpret_cast<const Bytef *>(data.data()),
                                          static_cast<uInt>(data.size())));
}

void PutLittleEndian(std::string &out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Pieces of a packed answer as they are made.
class Packer {
public:
  explicit Packer(PackedAnswer &packed) : packed_(packed) {}
  // A new piece of the answer's own, written by the caller.
  std::string &own() { return packed_.own.emplace_back(); }
  void add(std::string_view piece) {
    if (piece.empty())
      return;
    packed_.pieces.push_back(piece);
    packed_.size += piece.size();
  }

private:
  PackedAnswer &packed_;
};

// One gzip member: the header, the answer's own pieces and the parts' blocks as one deflate
// stream, then the checksum and size of the whole.
void GzipPieces(PackedAnswer &packed, std::string_view answer) {
  static constexpr char kHeader[] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
  Packer packer(packed);
  packer.add(std::string_view(kHeader, sizeof kHeader));
  Deflater deflater;
  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  auto sum = [&](std::uint32_t pieceCrc, std::size_t size) {
    crc = static_cast<std::uint32_t>(crc32_combine(crc, pieceCrc, static_cast<z_off_t>(size)));
    total += size;
  };
  auto own = [&](std::string_view piece, bool final) {
    std::string &out = packer.own();
    deflater.append(out, piece, final);
    packer.add(out);
    sum(Crc(piece), piece.size());
  };
  std::size_t done = 0;
  for (const SharedPart &part : packed.parts) {
    if (part.offset > done)
      own(answer.substr(done, part.offset - done), false);
    if (!part.text->text().empty()) {
      packer.add(part.text->deflateBlocks());
      sum(part.text->crc32(), part.text->text().size());
    }
    done = part.offset;
  }
  own(answer.substr(done), true);
  std::string &trailer = packer.own();
  PutLittleEndian(trailer, crc);
  PutLittleEndian(trailer,
                  static_cast<std::uint32_t>(total)); // the size modulo 2^32, as gzip has it
  packer.add(trailer);
}

// Frames one after another: the answer's own pieces compressed, the parts' frames as they are.
void ZstdPieces(PackedAnswer &packed, std::string_view answer) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!context)
    throw std::runtime_error("zstd: out of memory");
  Packer packer(packed);
  auto frame = [&](std::string_view data) {
    std::string &out = packer.own();
    out = IntoBound(ZSTD_compressBound(data.size()), [&](char *into, std::size_t bound) {
      const std::size_t size =
          ZSTD_compressCCtx(context.get(), into, bound, data.data(), data.size(), 1);
      if (ZSTD_isError(size))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
      return size;
    });
    packer.add(out);
  };
  std::size_t done = 0; // answer bytes compressed so far
  bool any = false;
  for (const SharedPart &part : packed.parts) {
    if (part.offset > done) {
      frame(answer.substr(done, part.offset - done));
      any = true;
    }
    if (!part.text->text().empty()) {
      packer.add(part.text->zstdFrame());
      any = true;
    }
    done = part.offset;
  }
  if (done < answer.size() || !any)
    frame(answer.substr(done));
}

} // namespace

std::vector<std::string_view> AnswerPieces(std::string_view answer,
                                           const std::vector<SharedPart> &parts) {
  CheckOrder(answer, parts);
  std::vector<std::string_view> pieces;
  std::size_t done = 0;
  for (const SharedPart &part : parts) {
    pieces.push_back(answer.substr(done, part.offset - done));
    pieces.push_back(part.text->text());
    done = part.offset;
  }
  pieces.push_back(answer.substr(done));
  std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
  return pieces;
}

std::string Splice(std::string_view answer, const std::vector<SharedPart> &parts) {
  const std::vector<std::string_view> pieces = AnswerPieces(answer, parts);
  std::size_t size = 0;
  for (std::string_view piece : pieces)
    size += piece.size();
  std::string out;
  out.reserve(size);
  for (std::string_view piece : pieces)
    out.append(piece);
  return out;
}

namespace {

// Parts whose forms are made side by side before an answer is packed: below this, threads cost more
// than they save.
constexpr std::size_t kFormsApartFrom = 1u << 20;

// Makes the parts' compressed forms for the coding on a few threads at once, ahead of the packing
// that takes them in order: the first answer after a whole reading of the register makes every
// chunk's form (the gzip blocks at level 6 took 230 ms of one thread for 100,000 rows), and a
// register too large to keep has its rows in parts made for that answer alone. A form that fails
// here is left to the packing, which makes it again and reports the failure.
void MakeFormsApart(Coding coding, const std::vector<SharedPart> &parts) {
  std::size_t size = 0;
  for (const SharedPart &part : parts)
    size += part.text->text().size();
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, parts.size()});
  if (threads < 2 || size < kFormsApartFrom)
    return;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < parts.size();) {
      try {
        if (coding == Coding::zstd)
          (void)parts[i].text->zstdFrame();
        else
          (void)parts[i].text->crc32(); // and the blocks it is counted with
      } catch (...) {
      }
    }
  };
  std::vector<std::thread> helpers;
  try {
    for (std::size_t i = 1; i < threads; ++i)
      helpers.emplace_back(work);
  } catch (...) {
    // Fewer threads than asked for: those there are do the work.
  }
  work();
  for (std::thread &helper : helpers)
    helper.join();
}

} // namespace

std::string_view AnswerText::zstdFrame() const {
  std::lock_guard lock(mutex_);
  if (!zstd_)
    zstd_ = Zstd(text_, Effort::fast);
  return *zstd_;
}

std::string_view AnswerText::deflateBlocks() const {
  std::lock_guard lock(mutex_);
  if (!deflate_) {
    std::string blocks;
    Deflater().append(blocks, text_, false);
    crc_ = Crc(text_);
    deflate_ = std::move(blocks);
  }
  return *deflate_;
}

std::uint32_t AnswerText::crc32() const {
  (void)deflateBlocks();
  std::lock_guard lock(mutex_);
  return crc_;
}

PackedAnswer PackAnswer(Coding coding, std::string_view answer, std::vector<SharedPart> parts) {
  PackedAnswer packed;
  if (parts.empty() || coding == Coding::identity) {
    std::string &whole = packed.own.emplace_back(
        parts.empty() ? Compress(coding, answer, Effort::fast) : Splice(answer, parts));
    packed.pieces.push_back(whole);
    packed.size = whole.size();
    return packed;
  }
  CheckOrder(answer, parts);
  packed.parts = std::move(parts);
  MakeFormsApart(coding, packed.parts);
  if (coding == Coding::zstd)
    ZstdPieces(packed, answer);
  else
    GzipPieces(packed, answer);
  return packed;
}

std::string CompressAnswer(Coding coding, std::string_view answer,
                           const std::vector<SharedPart> &parts) {
  const PackedAnswer packed = PackAnswer(coding, answer, parts);
  std::string out;
  out.reserve(packed.size);
  for (std::string_view piece : packed.pieces)
    out += piece;
  return out;
}

std::string DeflateBlocks(std::string_view data, bool final) {
  std::string out;
  Deflater().append(out, data, final);
  return out;
}

std::string Compress(Coding coding, std::string_view data, Effort effort) {
  switch (coding) {
  case Coding::zstd:
    return Zstd(data, effort);
  case Coding::gzip:
    return Gzip(data, effort);
  default:
    return std::string(data);
  }
}

} // namespace web
