#include "web/http/Reply.h"

#include "web/http/Compression.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace web {

// Bodies go out through a content provider of known length: the library then leaves them
// uncompressed instead of running its slow brotli path over every answer.
void Send(httplib::Response &res, Body body, const std::string &type, int status) {
  res.status = status;
  // A provider of length 0 is never asked for data and leaves the answer unfinished.
  if (body.view().empty()) {
    res.set_content(std::string(), type.c_str());
    return;
  }
  const std::size_t size = body.view().size();
  res.set_content_provider(
      size, type,
      [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        std::string_view data = body.view();
        sink.write(data.data() + offset, std::min(length, data.size() - offset));
        return true;
      });
}

namespace {

// The answer's text with its shared parts in their places, sent as it stands: neither is copied.
void SendWithParts(httplib::Response &res, std::string body, const std::vector<SharedPart> &shared,
                   const std::string &type, int status) {
  auto text = std::make_shared<const std::string>(std::move(body));
  const std::vector<std::string_view> pieces = AnswerPieces(*text, shared);
  std::size_t size = 0;
  for (std::string_view piece : pieces)
    size += piece.size();
  res.status = status;
  if (size == 0) { // a provider of length 0 is never asked for data
    res.set_content(std::string(), type.c_str());
    return;
  }
  res.set_content_provider(
      size, type,
      [text, shared, pieces](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        // From where offset falls to the end of that piece at most.
        std::size_t start = 0;
        for (std::string_view piece : pieces) {
          if (offset < start + piece.size()) {
            const std::size_t from = offset - start;
            sink.write(piece.data() + from, std::min(length, piece.size() - from));
            return true;
          }
          start += piece.size();
        }
        return false;
      });
}

} // namespace

void SendCompressible(const httplib::Request &req, httplib::Response &res, std::string body,
                      const std::string &type, int status, const std::vector<SharedPart> &shared) {
  // Caches between us and the browser must not hand a compressed answer to a client that asked
  // without the coding.
  res.set_header("Vary", "Accept-Encoding");
  std::size_t size = body.size();
  for (const SharedPart &part : shared)
    size += part.text->text().size();
  const Coding coding = size >= kCompressFrom
                            ? ChooseCoding(req.get_header_value("Accept-Encoding"))
                            : Coding::identity;
  if (coding == Coding::identity && !shared.empty())
    return SendWithParts(res, std::move(body), shared, type, status);
  if (coding == Coding::identity)
    return Send(res, std::move(body), type, status);
  std::string packed = CompressAnswer(coding, body, shared);
  std::string().swap(body);
  res.set_header("Content-Encoding", CodingName(coding));
  Send(res, std::move(packed), type, status);
}

std::string ContentType(const std::string &path) {
  auto ends = [&](std::string_view ext) {
    return path.size() >= ext.size() &&
           path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
  };
  if (ends(".js"))
    return "application/javascript; charset=utf-8";
  if (ends(".css"))
    return "text/css; charset=utf-8";
  if (ends(".html") || ends(".htm"))
    return kHtml;
  if (ends(".jpg") || ends(".jpeg"))
    return "image/jpeg";
  if (ends(".png"))
    return "image/png";
  if (ends(".json"))
    return "application/json";
  if (ends(".txt") || ends(".csv") || ends(".CSV"))
    return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::string Disposition(const std::string &name) {
  std::string ascii, encoded;
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    ascii.push_back(c >= 0x20 && c < 0x7F && c != '"' && c != '\\' ? static_cast<char>(c) : '_');
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
      encoded.push_back(static_cast<char>(c));
    else {
      encoded.push_back('%');
      encoded.push_back(hex[c >> 4]);
      encoded.push_back(hex[c & 15]);
    }
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
}

} // namespace web
