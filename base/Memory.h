#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace base {

// Asks for large pages for the whole 2 MB pages of a buffer of several megabytes: those of its pages
// that are written then cost a fault every 2 MB instead of every 4 KB, and those never written
// cost nothing. For a buffer whose use is not known in advance (room reserved for a whole file).
inline void PreferLargePages(void *data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
  if (end > begin)
    ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

// Asks the kernel for the pages of a fresh buffer about to be written in one call, rather than in a
// fault for each page as it is first touched: on a virtual machine a fault costs more than writing
// the page does (a million rows' answer spent a fifth of its time in them). A buffer of several
// megabytes also asks for large pages, so its pages are a few hundred instead of tens of
// thousands. A kernel without the calls leaves the faults to happen; nothing else changes.
inline void PrefaultForWriting(void *data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end <= begin)
    return;
  PreferLargePages(data, size);
  ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

} // namespace base
