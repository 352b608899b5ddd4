#include "web/http/Reply.h"

#include "web/http/Compression.h"

#include <algorithm>
#include <memory>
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

// Pieces sent one after another as they stand, none copied; keep holds what they are views of.
template <typename Held>
void SendPieces(httplib::Response &res, std::shared_ptr<Held> keep,
                std::vector<std::string_view> pieces, std::size_t size, const std::string &type,
                int status) {
  res.status = status;
  if (size == 0) { // a provider of length 0 is never asked for data
    res.set_content(std::string(), type.c_str());
    return;
  }
  res.set_content_provider(
      size, type,
      [keep = std::move(keep), pieces = std::move(pieces), piece = std::size_t{0},
       start = std::size_t{0}](std::size_t offset, std::size_t length,
                               httplib::DataSink &sink) mutable {
        // Offsets come in order, so the search goes on from the piece of the last call.
        if (offset < start) {
          piece = 0;
          start = 0;
        }
        for (; piece < pieces.size(); start += pieces[piece++].size()) {
          if (offset < start + pieces[piece].size()) {
            const std::size_t from = offset - start;
            sink.write(pieces[piece].data() + from, std::min(length, pieces[piece].size() - from));
            return true;
          }
        }
        return false;
      });
}

// The answer's text with its shared parts in their places, sent as it stands: neither is copied.
void SendWithParts(httplib::Response &res, std::string body, const std::vector<SharedPart> &shared,
                   const std::string &type, int status) {
  struct Held {
    std::string text;
    std::vector<SharedPart> shared;
  };
  auto held = std::make_shared<Held>(Held{std::move(body), shared});
  std::vector<std::string_view> pieces = AnswerPieces(held->text, held->shared);
  std::size_t size = 0;
  for (std::string_view piece : pieces)
    size += piece.size();
  SendPieces(res, std::move(held), std::move(pieces), size, type, status);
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
  if (shared.empty()) {
    std::string packed = Compress(coding, body, Effort::fast);
    std::string().swap(body);
    res.set_header("Content-Encoding", CodingName(coding));
    return Send(res, std::move(packed), type, status);
  }
  // The shared parts' compressed forms go out as they are kept, not copied into the answer.
  auto packed = std::make_shared<PackedAnswer>(PackAnswer(coding, body, shared));
  std::string().swap(body);
  res.set_header("Content-Encoding", CodingName(coding));
  std::vector<std::string_view> pieces = packed->pieces;
  const std::size_t packedSize = packed->size;
  SendPieces(res, std::move(packed), std::move(pieces), packedSize, type, status);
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
