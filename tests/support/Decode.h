#pragma once

#include "web/http/Compression.h"

#include <libdeflate.h>
#include <zstd.h>

#include <memory>
#include <string>

// An answer's body as the browser reads it after decoding its Content-Encoding; an answer a browser
// could not decode comes back as a text in angle brackets, which no answer equals.
inline std::string Decode(web::Coding coding, const std::string &bytes) {
  if (coding == web::Coding::identity)
    return bytes;
  if (coding == web::Coding::zstd) {
    // All frames, one after another, as a browser reads them.
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> d(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    std::string out;
    ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
    std::string chunk(ZSTD_DStreamOutSize(), '\0');
    std::size_t last = 0;
    while (in.pos < in.size) {
      ZSTD_outBuffer to{chunk.data(), chunk.size(), 0};
      last = ZSTD_decompressStream(d.get(), &to, &in);
      if (ZSTD_isError(last))
        return "<zstd failed>";
      out.append(chunk.data(), to.pos);
    }
    for (std::size_t more = last; more != 0;) { // what is still held back
      ZSTD_outBuffer to{chunk.data(), chunk.size(), 0};
      more = ZSTD_decompressStream(d.get(), &to, &in);
      if (ZSTD_isError(more) || to.pos == 0)
        return "<zstd cut short>";
      out.append(chunk.data(), to.pos);
    }
    return out;
  }
  // The gzip trailer ends with the input's size modulo 2^32.
  if (bytes.size() < 18)
    return "<too short for gzip>";
  const auto *end = reinterpret_cast<const unsigned char *>(bytes.data() + bytes.size());
  const std::size_t size = end[-4] | end[-3] << 8 | end[-2] << 16 | std::size_t{end[-1]} << 24;
  std::string out(size, '\0');
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> d(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  return libdeflate_gzip_decompress(d.get(), bytes.data(), bytes.size(), out.data(), out.size(),
                                    nullptr) == LIBDEFLATE_SUCCESS
             ? out
             : "<gzip failed>";
}
