#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

namespace base {

// Asks the kernel for the pages of a fresh buffer about to be written in one call, rather than in a
// fault for each page as it is first touched: on a virtual machine a fault costs more than writing
// the page does (a million rows' answer spent a fifth of its time in them). A buffer of several
// megabytes also asks for large pages, so its pages are a few hundred instead of tens of
// thousands. A kernel without the calls leaves the faults to happen; nothing else changes.
inline void PrefaultForWriting(void *data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uintptr_t kLargePage = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end <= begin)
    return;
#ifdef MADV_HUGEPAGE
  const std::uintptr_t largeBegin = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t largeEnd = (start + size) & ~(kLargePage - 1);
  if (largeEnd > largeBegin)
    ::madvise(reinterpret_cast<void *>(largeBegin), largeEnd - largeBegin, MADV_HUGEPAGE);
#endif
  ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)size;
#endif
}

} // namespace base
