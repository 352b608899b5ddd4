// Feeds arbitrary Accept-Encoding headers and answers through the choice of coding and the
// compression of answers with shared parts. A header is a list: its choice must be what the choices
// of its two halves give together (zstd before gzip before none), and a coding is only chosen when
// the header names it. Whatever the coding, the client must decode exactly the answer with its
// shared parts put in: several zstd frames one after another, or one gzip member.

#include "data/RowsText.h"
#include "web/http/Compression.h"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool Mentions(std::string_view header, std::string_view name) {
  std::string lower(header);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(name) != std::string::npos;
}

// A chunk of rows as the register's shared reading keeps it, with its compressed forms made by the
// data layer itself, as an answer gets it.
class Rows : public web::SharedText {
public:
  explicit Rows(std::string text) : rows_(std::move(text), 0) {}
  std::string_view text() const override { return rows_.text(); }
  std::string_view zstdFrame() const override { return rows_.zstdFrame(); }
  std::string_view deflateBlocks() const override { return rows_.deflateBlocks(); }
  std::uint32_t crc32() const override { return rows_.crc32(); }

private:
  data::RowsText rows_;
};

web::Coding Either(web::Coding a, web::Coding b) {
  if (a == web::Coding::zstd || b == web::Coding::zstd)
    return web::Coding::zstd;
  if (a == web::Coding::gzip || b == web::Coding::gzip)
    return web::Coding::gzip;
  return web::Coding::identity;
}

std::string Decode(web::Coding coding, const std::string &bytes, std::size_t size) {
  std::string out(size, '\0');
  if (coding == web::Coding::identity)
    return bytes;
  if (coding == web::Coding::zstd) {
    const std::size_t got = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
    if (ZSTD_isError(got))
      std::abort();
    out.resize(got);
    return out;
  }
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  std::size_t got = 0;
  if (libdeflate_gzip_decompress(d.get(), bytes.data(), bytes.size(), out.data(), out.size(),
                                 &got) != LIBDEFLATE_SUCCESS)
    std::abort();
  out.resize(got);
  return out;
}

} // namespace

// The input: one byte that cuts it, the header up to the first NUL, then the answer, whose bytes
// 0x01 mark where shared parts go in (each the text that follows up to the next 0x02).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string_view input(reinterpret_cast<const char *>(data) + 1, size - 1);
  const std::size_t end = std::min(input.find('\0'), input.size());
  const std::string_view header = input.substr(0, end);

  const web::Coding chosen = web::ChooseCoding(header);
  if (chosen == web::Coding::zstd && !Mentions(header, "zstd"))
    std::abort();
  if (chosen == web::Coding::gzip && !Mentions(header, "gzip"))
    std::abort();
  const std::size_t cut = header.empty() ? 0 : data[0] % (header.size() + 1);
  const std::string joined =
      std::string(header.substr(0, cut)) + "," + std::string(header.substr(cut));
  if (web::ChooseCoding(joined) !=
      Either(web::ChooseCoding(header.substr(0, cut)), web::ChooseCoding(header.substr(cut))))
    std::abort();

  std::string_view rest = end < input.size() ? input.substr(end + 1) : std::string_view();
  std::string answer;
  std::vector<web::SharedPart> parts;
  while (!rest.empty()) {
    const char c = rest.front();
    rest.remove_prefix(1);
    if (c != '\x01') {
      answer += c;
      continue;
    }
    const std::size_t close = std::min(rest.find('\x02'), rest.size());
    parts.push_back({answer.size(), std::make_shared<const Rows>(std::string(rest.substr(0, close)))});
    rest.remove_prefix(std::min(close + 1, rest.size()));
  }
  const std::string whole = web::Splice(answer, parts);
  for (web::Coding coding : {web::Coding::identity, web::Coding::gzip, web::Coding::zstd}) {
    const std::string sent = web::CompressAnswer(coding, answer, parts);
    if (Decode(coding, sent, whole.size() + 1) != whole)
      std::abort();
  }
  return 0;
}
