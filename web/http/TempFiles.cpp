/*
 * Maps a request's relative path to a regular file below the root, refusing suspicious names first
 * and then comparing resolved paths.
 */
#include "web/http/TempFiles.h"

#include <algorithm>

namespace web {

namespace fs = std::filesystem;

std::optional<fs::path> ResolveTempFile(const fs::path &root, const std::string &relative) {
  if (relative.empty() || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos || relative.front() == '/')
    return std::nullopt;
  for (const auto &part : fs::path(relative))
    if (part == "..")
      return std::nullopt;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(root, ec);
  if (ec)
    return std::nullopt;
  fs::path target = fs::weakly_canonical(base / relative, ec);
  if (ec)
    return std::nullopt;
  // Compared part by part, not as text: with base /srv/tmp, the target /srv/tmp2/x stops at "tmp2"
  // and is refused.
  auto [baseEnd, _] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
  if (baseEnd != base.end() || !fs::is_regular_file(target, ec))
    return std::nullopt;
  return target;
}

} // namespace web
