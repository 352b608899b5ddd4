/*
 * Converts text in one loop around iconv that grows the output on demand, then flushes, and cuts
 * the string to the bytes written or back to its old length on failure.
 */
#include "csv/Iconv.h"

#include <cerrno>
#include <cstring>

namespace csv {

// Only the pointers are kept, and append reads from_ for its error text, so the names must outlive
// the object.
Iconv::Iconv(const char *to, const char *from) : to_(to), from_(from), cd_(iconv_open(to, from)) {
  if (cd_ == reinterpret_cast<iconv_t>(-1))
    throw Error(std::string("无法转换编码 ") + from + " -> " + to + ": " + std::strerror(errno));
}

Iconv::~Iconv() {
  iconv_close(cd_);
}

void Iconv::append(std::string_view in, std::string &out, std::size_t offsetBase,
                   bool zeroEndsText) {
  const std::size_t start = out.size();
  std::size_t used = start;
  // 10 input bytes get 10 + 5 + 16 = 31 bytes of room; the 16 keeps the size above zero, so
  // doubling it always gains space.
  out.resize(start + in.size() + in.size() / 2 + 16);
  char *inPtr = const_cast<char *>(in.data());
  std::size_t inLeft = in.size();
  bool flushing = false;
  iconv(cd_, nullptr, nullptr, nullptr, nullptr); // each piece starts in the initial state
  for (;;) {
    char *outPtr = out.data() + used;
    std::size_t outLeft = out.size() - used;
    std::size_t result = flushing ? iconv(cd_, nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    int error = errno;
    used = static_cast<std::size_t>(outPtr - out.data());
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing)
        break;
      flushing = true; // all input consumed; let a stateful encoding write its closing bytes
      continue;
    }
    if (error == E2BIG) {
      // inPtr, inLeft and used keep their progress, so the next round resumes where this one
      // stopped.
      out.resize(out.size() * 2);
      continue;
    }
    if (zeroEndsText) {
      // Searches this piece's output alone; zeros already in out do not count.
      std::size_t zero = std::string_view(out.data() + start, used - start).find('\0');
      if (zero != std::string_view::npos) {
        out.resize(start + zero);
        return;
      }
    }
    out.resize(start);
    std::size_t offset = offsetBase + static_cast<std::size_t>(inPtr - in.data());
    std::string what = error == EINVAL ? "不完整的字符" : "无效的字节序列";
    throw ConversionError(std::string("文本不是有效的 ") + from_ + " 编码: 第 " +
                              std::to_string(offset) + " 字节处" + what,
                          offset);
  }
  out.resize(used);
}

} // namespace csv
