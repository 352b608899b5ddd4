#include "web/http/Compression.h"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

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

std::string Zstd(std::string_view data, Effort effort) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  // Level 1 writes about 250 MB/s here and takes the register's JSON to a sixth; the assets are
  // small and done once.
  const int level = effort == Effort::fast ? 1 : 19;
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  if (ZSTD_isError(size))
    throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(size));
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

std::string Gzip(std::string_view data, Effort effort) {
  // libdeflate's level 1 is twice as fast as zlib's and smaller; it compresses whole buffers,
  // which is what an answer is.
  using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;
  Compressor compressor(libdeflate_alloc_compressor(effort == Effort::fast ? 1 : 12),
                        &libdeflate_free_compressor);
  if (!compressor)
    throw std::runtime_error("gzip: out of memory");
  std::string out(libdeflate_gzip_compress_bound(compressor.get(), data.size()), '\0');
  const std::size_t size =
      libdeflate_gzip_compress(compressor.get(), data.data(), data.size(), out.data(), out.size());
  if (size == 0)
    throw std::runtime_error("gzip: the output did not fit its bound");
  out.resize(size);
  out.shrink_to_fit();
  return out;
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

const std::string &KeptText::zstdFrame() const {
  std::lock_guard lock(mutex_);
  if (!framed_) {
    frame_ = Zstd(text_, Effort::fast);
    framed_ = true;
  }
  return frame_;
}

namespace {
void CheckOrder(std::string_view answer, const std::vector<KeptPart> &parts) {
  std::size_t at = 0;
  for (const KeptPart &part : parts) {
    if (!part.text || part.offset < at || part.offset > answer.size())
      throw std::invalid_argument("kept parts out of order in an answer");
    at = part.offset;
  }
}
} // namespace

std::vector<std::string_view> AnswerPieces(std::string_view answer,
                                           const std::vector<KeptPart> &parts) {
  CheckOrder(answer, parts);
  std::vector<std::string_view> pieces;
  std::size_t done = 0;
  for (const KeptPart &part : parts) {
    pieces.push_back(answer.substr(done, part.offset - done));
    pieces.push_back(part.text->text());
    done = part.offset;
  }
  pieces.push_back(answer.substr(done));
  std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
  return pieces;
}

std::string Splice(std::string_view answer, const std::vector<KeptPart> &parts) {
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

std::string CompressAnswer(Coding coding, std::string_view answer,
                           const std::vector<KeptPart> &parts) {
  if (parts.empty())
    return Compress(coding, answer, Effort::fast);
  if (coding != Coding::zstd)
    return Compress(coding, Splice(answer, parts), Effort::fast);
  CheckOrder(answer, parts);
  std::string out;
  std::size_t done = 0; // answer bytes compressed so far
  for (const KeptPart &part : parts) {
    if (part.offset > done)
      out += Zstd(answer.substr(done, part.offset - done), Effort::fast);
    if (!part.text->text().empty())
      out += part.text->zstdFrame();
    done = part.offset;
  }
  if (done < answer.size() || out.empty())
    out += Zstd(answer.substr(done), Effort::fast);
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
