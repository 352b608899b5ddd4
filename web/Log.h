#pragma once

#include <string>
#include <string_view>

// The administrator's log: one line per event worth knowing on standard error, where a service
// manager collects it. A line is
//   2026-12-14 11:40:02 [3fa94c] session opened (1 of 30)
// local time, then a short tag of the session the event belongs to ("-" for the server itself),
// then the event. Lines never carry cell values: what users keep in the register stays out of it.
namespace web::log {

// The first six hex digits of a session id: enough to follow one session through the log without
// writing a secret that would let a reader act in it.
std::string Tag(std::string_view sessionId);

// Writes one line for the session whose request the calling thread handles (or "-" outside any).
// Line breaks inside text are written as spaces, so one event stays one line.
void Info(std::string_view text);

// Writes one line under the given tag.
void Info(std::string_view tag, std::string_view text);

// Makes a session's tag the one Info(text) writes on the calling thread, for the life of the
// guard (a session sets it for each of its requests); the tag before comes back after. The log
// learns the session this way, so it needs nothing of sessions.
class TagScope {
public:
  explicit TagScope(std::string_view sessionId);
  ~TagScope();
  TagScope(const TagScope &) = delete;
  TagScope &operator=(const TagScope &) = delete;

private:
  const std::string *previous_;
  std::string tag_;
};

// Text with everything between quotes ("…", “…”, 【…】) replaced by "…": the program's messages
// quote the values they are about, and values stay out of the log.
std::string WithoutQuotedText(std::string_view text);

// Text shortened to at most maxBytes, cut on a UTF-8 character boundary, with "…" when cut.
std::string Shorten(std::string_view text, std::size_t maxBytes);

} // namespace web::log
