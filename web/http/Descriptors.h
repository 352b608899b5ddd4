#pragma once

#include <dirent.h>

#include <cstdlib>
#include <vector>

namespace web {

// The file descriptors this process has open, as /proc/self/fd lists them: where the server finds
// its connections' sockets, which the HTTP library keeps to itself.
inline std::vector<int> OpenDescriptors() {
  std::vector<int> descriptors;
  if (DIR *folder = ::opendir("/proc/self/fd")) {
    while (const dirent *entry = ::readdir(folder))
      if (entry->d_name[0] != '.')
        descriptors.push_back(std::atoi(entry->d_name));
    ::closedir(folder);
  }
  return descriptors;
}

} // namespace web
