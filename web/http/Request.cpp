/*
 * Checks an event body from the cheapest test to the dearest: its size, its nesting in one linear
 * scan, then a real parse.
 */
#include "web/http/Request.h"

#include <algorithm>

namespace web {

int JsonNestingDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i; // the escaped character cannot end the string
      else if (c == '"')
        inString = false;
      continue;
    }
    switch (c) {
    case '"':
      inString = true;
      break;
    case '[':
    case '{':
      // The bracket just opened counts, so "[{}]" gives 2 and a bare number 0.
      deepest = std::max(deepest, ++depth);
      break;
    case ']':
    case '}':
      // A stray closing bracket stops at 0, so "]][" still gives 1 instead of hiding later nesting
      // below zero.
      depth = std::max(depth - 1, 0);
      break;
    default:
      break;
    }
  }
  return deepest;
}

json ParseEventBody(std::string_view body) {
  if (body.size() > RequestLimits::kMaxEventBytes)
    throw Error("the request is too large (" + std::to_string(body.size()) + " bytes; at most " +
                std::to_string(RequestLimits::kMaxEventBytes) + ")");
  if (JsonNestingDepth(body) > RequestLimits::kMaxJsonDepth)
    throw Error("the request is nested too deep (at most " +
                std::to_string(RequestLimits::kMaxJsonDepth) + " levels)");
  // With exceptions off, bad JSON comes back as a discarded value, which the next test turns into
  // an Error.
  json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object())
    throw Error("the request is not a valid JSON object");
  return request;
}

} // namespace web
