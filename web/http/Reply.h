#pragma once

// How an answer goes out: its body, its content type and the name a download is saved under.
// Used by the server's routes only; the rest of web/ never sees the HTTP library.

#include "web/http/Compression.h"

#include <httplib.h>

#include <memory>
#include <string>
#include <string_view>

namespace web {

// The body of an answer: text the answer owns, or a view of data that lives as long as the process
// (the embedded assets), which is sent without a copy.
class Body {
public:
  Body(std::string text) // NOLINT: a string is the usual body
      : owned_(std::make_shared<const std::string>(std::move(text))), view_(*owned_) {}
  Body(const char *text) : Body(std::string(text)) {} // NOLINT
  static Body Static(std::string_view data) { return Body(data); }
  // Text shared with others that keep it (a compressed asset kept for the next client).
  static Body Shared(std::shared_ptr<const std::string> text) { return Body(std::move(text)); }

  std::string_view view() const { return view_; }

private:
  explicit Body(std::string_view data) : view_(data) {}
  explicit Body(std::shared_ptr<const std::string> text)
      : owned_(std::move(text)), view_(*owned_) {}
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

// The one way a body is sent.
void Send(httplib::Response &res, Body body, const std::string &type, int status = 200);

// Sends an answer compressed when it is large enough to gain from it and the client reads a coding
// we write (web/http/Compression.h); otherwise as Send does. The plain text is freed before the
// compressed bytes go out, so a slow reader holds only those.
// Shared parts of the body (a form's takeSharedParts()) go in with their own compressed forms.
void SendCompressible(const httplib::Request &req, httplib::Response &res, std::string body,
                      const std::string &type, int status = 200,
                      const std::vector<SharedPart> &shared = {});

// The content type of a file by its extension.
std::string ContentType(const std::string &path);

// A Content-Disposition that saves the answer under name: the plain form keeps ASCII only, the
// UTF-8 form carries it all.
std::string Disposition(const std::string &name);

inline constexpr const char *kHtml = "text/html; charset=utf-8";
inline constexpr const char *kJson = "application/json; charset=utf-8";

} // namespace web
