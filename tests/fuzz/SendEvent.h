#pragma once

#include "web/http/Request.h"
#include "web/session/Session.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// One fuzz input as the body of a page's event request: what the server would refuse as a request
// is skipped, and whatever the session answers must be JSON.
inline void SendEvent(web::Session &session, const std::uint8_t *data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char *>(data), size);
  web::json request;
  try {
    request = web::ParseEventBody(body);
  } catch (const web::Error &) {
    return;
  }
  std::string answer;
  try {
    answer = session.handleEvent(-1, request);
  } catch (const web::Error &) {
    return; // an out-of-order sequence number
  }
  if (!web::json::accept(answer))
    std::abort();
}
