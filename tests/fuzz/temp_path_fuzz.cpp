// Feeds arbitrary paths to the resolution of /temp/ addresses over a small temp folder that holds
// files, a sub-folder, a link inside it, a link out of it and a link to a folder outside. Whatever
// the path, the answer is nothing or a regular file inside the folder once every link is followed;
// the outside file is never reached, and the file found is the one the path names.

#include "web/http/TempFiles.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path root;
  fs::path outside;

  Fixture() {
    const fs::path base = fs::current_path() / ("temp-path-" + std::to_string(::getpid()));
    fs::remove_all(base);
    root = base / "temp";
    outside = base / "outside";
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(root / "sub" / "b.txt") << "b";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_symlink(root / "a.txt", root / "inside-link");
    fs::create_symlink(outside / "secret.txt", root / "out-link");
    fs::create_directory_symlink(outside, root / "out-dir");
    fs::create_directory_symlink("sub", root / "sub-link");
    root = fs::canonical(root);
    outside = fs::canonical(outside);
  }
};

bool Within(const fs::path &path, const fs::path &folder) {
  const std::string p = path.string(), f = folder.string() + "/";
  return p.compare(0, f.size(), f) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const Fixture fixture;
  const std::string relative(reinterpret_cast<const char *>(data), size);
  const auto found = web::ResolveTempFile(fixture.root, relative);
  if (!found)
    return 0;
  std::error_code ec;
  const fs::path real = fs::canonical(*found, ec);
  if (ec || !fs::is_regular_file(real) || !Within(real, fixture.root) ||
      Within(real, fixture.outside))
    std::abort();
  // The file the path names, followed as the system follows it, where the system finds one.
  const fs::path named = fs::canonical(fixture.root / relative, ec);
  if (!ec && named != real)
    std::abort();
  return 0;
}
