#pragma once

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace base {

// A file held open for reading, closed by its destructor. Its bytes stay readable while it is
// held even after its name is removed or given to another file: an export hands the browser the
// file it wrote this way, and the file's name is free for the next export at once.
class OpenFile {
public:
  OpenFile() = default;
  // Takes the descriptor; size is what the file holds.
  OpenFile(int descriptor, std::size_t size) : descriptor_(descriptor), size_(size) {}
  ~OpenFile() {
    if (descriptor_ >= 0)
      ::close(descriptor_);
  }
  OpenFile(OpenFile &&other) noexcept
      : descriptor_(std::exchange(other.descriptor_, -1)), size_(std::exchange(other.size_, 0)) {}
  OpenFile &operator=(OpenFile &&other) noexcept {
    if (this != &other) {
      OpenFile(std::move(other)).swap(*this);
    }
    return *this;
  }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;

  bool isOpen() const { return descriptor_ >= 0; }
  std::size_t size() const { return size_; }

  // Up to length bytes from offset into out: the number read, 0 at the end or on an error.
  std::size_t readAt(std::size_t offset, char *out, std::size_t length) const {
    for (;;) {
      const ssize_t got = ::pread(descriptor_, out, length, static_cast<off_t>(offset));
      if (got >= 0)
        return static_cast<std::size_t>(got);
      if (errno != EINTR)
        return 0;
    }
  }

  // Every byte of the file; std::runtime_error when it cannot be read whole.
  std::string readAll() const {
    std::string bytes(size_, '\0');
    for (std::size_t at = 0; at < size_;) {
      const std::size_t got = readAt(at, bytes.data() + at, size_ - at);
      if (got == 0)
        throw std::runtime_error("the file could not be read whole");
      at += got;
    }
    return bytes;
  }

private:
  void swap(OpenFile &other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    std::swap(size_, other.size_);
  }

  int descriptor_ = -1;
  std::size_t size_ = 0;
};

} // namespace base
