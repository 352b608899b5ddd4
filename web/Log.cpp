/*
 * Writes log lines to stderr, each with local time and a session tag, and prepares texts for them.
 * A TagScope sets the tag for its thread, and Info without a tag picks it up.
 */
#include "web/Log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace web::log {

// A shorter id is taken whole.
std::string Tag(std::string_view sessionId) {
  return std::string(sessionId.substr(0, 6));
}

namespace {
// The tag of the session whose request the thread handles; null outside any.
thread_local const std::string *currentTag = nullptr;
} // namespace

TagScope::TagScope(std::string_view sessionId) : previous_(currentTag), tag_(Tag(sessionId)) {
  // Points into this object, so it must stay in place until its destructor restores the previous
  // tag; nested scopes must end in reverse order.
  currentTag = &tag_;
}
TagScope::~TagScope() {
  currentTag = previous_;
}

void Info(std::string_view text) {
  Info(currentTag != nullptr ? std::string_view(*currentTag) : "-", text);
}

void Info(std::string_view tag, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  std::string line;
  line.reserve(text.size() + 40);
  line += stamp;
  line += " [";
  line += tag;
  line += "] ";
  // Line breaks become spaces, so one call stays one line.
  for (char c : text)
    line += c == '\n' || c == '\r' ? ' ' : c;
  line += '\n';

  // One write per line under one lock: lines of concurrent sessions never interleave.
  static std::mutex mutex;
  std::lock_guard guard(mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Replaces what stands in quotes: type "abc" unknown becomes type "…" unknown.
std::string WithoutQuotedText(std::string_view text) {
  static const std::pair<std::string_view, std::string_view> quotes[] = {
      {"\"", "\""}, {"\u201C", "\u201D"}, {"\u3010", "\u3011"}};
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    bool quoted = false;
    for (const auto &[open, close] : quotes) {
      if (text.substr(i, open.size()) != open)
        continue;
      std::size_t end = text.find(close, i + open.size());
      if (end == std::string_view::npos)
        end = text.size(); // an unclosed quote hides the rest
      out.append(open).append("…");
      if (end < text.size())
        out.append(close);
      // For an unclosed quote, end plus the closing mark would pass the end of the text.
      i = std::min(text.size(), end + close.size());
      quoted = true;
      break;
    }
    if (!quoted)
      out += text[i++];
  }
  return out;
}

std::string Shorten(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes)
    return std::string(text);
  std::size_t end = maxBytes;
  // text[end] is the first byte dropped; while it continues a character, the cut moves back. With
  // maxBytes 4, "abc€" becomes "abc…", the "…" coming on top of the limit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end; // never cut inside a character
  return std::string(text.substr(0, end)) + "…";
}

} // namespace web::log
