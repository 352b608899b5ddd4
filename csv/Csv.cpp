#include "csv/Csv.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iconv.h>
#include <unistd.h>

namespace csv {
namespace {

constexpr const char *kAnsi = "GB18030";

// One iconv conversion descriptor, closed on every path out.
class Converter {
public:
  Converter(const char *to, const char *from) : to_(to), from_(from), cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1))
      throw Error(std::string("无法转换编码 ") + from + " -> " + to + ": " + std::strerror(errno));
  }
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  ~Converter() { iconv_close(cd_); }

  // Converts all of in. Invalid or truncated input throws, naming the byte offset (plus
  // offsetBase, so the offset counts from the start of the file). With zeroEndsText, input that
  // fails after a zero character has been produced is not data: the result ends at the zero.
  std::string convert(std::string_view in, std::size_t offsetBase, bool zeroEndsText) {
    std::string out;
    out.resize(in.size() + in.size() / 2 + 16);
    char *inPtr = const_cast<char *>(in.data());
    std::size_t inLeft = in.size();
    std::size_t used = 0;
    bool flushing = false;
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
        out.resize(out.size() * 2);
        continue;
      }
      if (zeroEndsText) {
        std::size_t zero = std::string_view(out.data(), used).find('\0');
        if (zero != std::string_view::npos) {
          out.resize(zero);
          return out;
        }
      }
      std::size_t offset = offsetBase + static_cast<std::size_t>(inPtr - in.data());
      std::string what = error == EINVAL ? "不完整的字符" : "无效的字节序列";
      throw Error(std::string("文本不是有效的 ") + from_ + " 编码: 第 " + std::to_string(offset) +
                  " 字节处" + what + " (转换为 " + to_ + " 时)");
    }
    out.resize(used);
    return out;
  }

private:
  const char *to_;
  const char *from_;
  iconv_t cd_;
};

// Offset of the first byte that is not part of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), or npos.
std::size_t FindInvalidUtf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned lowest, highest = 0xBF; // allowed range of the second byte
    unsigned char second = i + 1 < n ? static_cast<unsigned char>(s[i + 1]) : 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2, lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3, lowest = c == 0xE0 ? 0xA0 : 0x80;
      if (c == 0xED)
        highest = 0x9F; // U+D800..U+DFFF are surrogates, not characters
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4, lowest = c == 0xF0 ? 0x90 : 0x80;
      if (c == 0xF4)
        highest = 0x8F;
    } else {
      return i;
    }
    if (i + length > n || second < lowest || second > highest)
      return i;
    for (std::size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
        return i;
    i += length;
  }
  return std::string_view::npos;
}

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

std::string ErrnoText(int error) {
  return std::strerror(error);
}

} // namespace

std::string EncodeAnsi(std::string_view utf8) {
  return Converter(kAnsi, "UTF-8").convert(utf8, 0, false);
}

std::string DecodeCsvBytes(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (StartsWith(bytes, "\xEF\xBB\xBF"sv)) {
    std::string_view text = bytes.substr(3);
    std::size_t bad = FindInvalidUtf8(text);
    if (bad != std::string_view::npos) {
      std::size_t zero = text.substr(0, bad).find('\0');
      if (zero == std::string_view::npos)
        throw Error("文本不是有效的 UTF-8 编码: 第 " + std::to_string(bad + 3) +
                    " 字节处无效的字节序列");
      text = text.substr(0, zero);
    }
    return std::string(text);
  }
  if (StartsWith(bytes, "\xFF\xFE"sv))
    return Converter("UTF-8", "UTF-16LE").convert(bytes.substr(2), 2, true);
  if (StartsWith(bytes, "\xFE\xFF"sv))
    return Converter("UTF-8", "UTF-16BE").convert(bytes.substr(2), 2, true);
  return Converter("UTF-8", kAnsi).convert(bytes, 0, true);
}

std::vector<std::string> SplitCsvLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\r' && c != '\n')
      continue;
    lines.emplace_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
      ++i;
    start = i + 1;
  }
  if (start < text.size())
    lines.emplace_back(text.substr(start));
  return lines;
}

std::string FileNameNoExt(std::string_view path) {
  std::size_t separator = path.find_last_of("\\:");
  std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  std::size_t dot = path.rfind('.');
  // A dot followed by a separator belongs to a folder name, not to the file's extension.
  if (dot == std::string_view::npos || path.find_first_of("\\:", dot) != std::string_view::npos)
    return std::string(name);
  std::size_t extension = path.size() - dot;
  return std::string(name.substr(0, name.size() - extension));
}

bool IsEmptyCSVLine(std::string_view text) {
  return text.find_first_not_of(',') == std::string_view::npos;
}

std::string ReadFileBytes(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw Error("无法读取文件 \"" + file.string() + "\": " + ErrnoText(errno));
  std::string bytes;
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (!ec)
    bytes.reserve(static_cast<std::size_t>(size));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad())
    throw Error("无法读取文件 \"" + file.string() + "\": " + ErrnoText(errno));
  return bytes;
}

void WriteFileReplacing(const std::filesystem::path &file, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  std::filesystem::path full;
  try {
    full = std::filesystem::absolute(file);
  } catch (const std::filesystem::filesystem_error &e) {
    throw Error("Cannot create file \"" + file.string() + "\". " + e.code().message());
  }
  auto fail = [&full](const std::string &reason) -> Error {
    return Error("Cannot create file \"" + full.string() + "\". " + reason);
  };

  // A name of our own beside the target: same folder, so the rename cannot cross file systems;
  // process id and counter, so concurrent writers of the same target never share it.
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = full.parent_path() / ("." + full.filename().string() + "." + std::to_string(getpid()) +
                                 "." + std::to_string(counter++) + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt > 100))
      throw fail(ErrnoText(errno));
  }

  const char *data = bytes.data();
  std::size_t left = bytes.size();
  int error = 0;
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      error = errno;
      break;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && std::rename(temp.c_str(), full.c_str()) != 0)
    error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    throw fail(ErrnoText(error));
  }
}

} // namespace csv
