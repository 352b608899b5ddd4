#pragma once

// The temp folder, served under /temp/: only regular files inside it, whatever the path says.

#include <filesystem>
#include <optional>
#include <string>

namespace web {

// The file that relative names inside root, or nothing when the name is empty, absolute, holds a
// "..", a backslash or a NUL, or leads (also through a link) out of root or to no regular file.
std::optional<std::filesystem::path> ResolveTempFile(const std::filesystem::path &root,
                                                     const std::string &relative);

} // namespace web
