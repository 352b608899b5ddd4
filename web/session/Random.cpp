/*
 * Turns draws from one shared random device into hex text, one caller at a time.
 */
#include "web/session/Random.h"

#include <mutex>
#include <random>

namespace web {

std::string RandomHex(int bytes) {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard guard(mutex);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; i += 4) {
    unsigned value = device();
    // Each draw gives up to four bytes: for 6 bytes the second gives two, making 12 digits.
    for (int j = 0; j < 4 && i + j < bytes; ++j, value >>= 8) {
      out.push_back(hex[(value >> 4) & 15]);
      out.push_back(hex[value & 15]);
    }
  }
  return out;
}

} // namespace web
