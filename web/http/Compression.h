#pragma once

// Compression of large answers. The register's rows are about 15 MB of JSON, which takes more than
// a second on a 100 Mbit/s office network; compressed at a fast level it is a fifth of that, and
// costs less time to compress than the bytes it saves take even on the loopback interface.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

// Answers below this size go out as they are: compressing them saves less than a millisecond even
// on a slow network.
inline constexpr std::size_t kCompressFrom = 16 * 1024;

enum class Coding { identity, gzip, zstd };

// The coding to answer a client in, by its Accept-Encoding header: zstd where the client names it
// (browsers do on https and on this machine), else gzip (every browser, also over plain http), else
// none. A coding given q=0 is refused; "*" is not taken as naming either.
Coding ChooseCoding(std::string_view acceptEncoding);

// The Content-Encoding token of a coding ("" for identity).
const char *CodingName(Coding coding);

// How hard to work: answers are compressed once per request and must not wait on it; assets are
// compressed once per process and may take longer for a smaller result.
enum class Effort { fast, best };

// A text that many answers carry (a chunk of the register's rows that many sessions show), with
// its compressed forms made once by whoever keeps it, so that the text is neither copied into every
// answer nor compressed again for it. A zstd answer may be several frames one after another, so
// the text's frame goes in as it is; a gzip answer is one stream of deflate blocks, so the text's
// blocks (ending on a byte, none final) go in as they are between the blocks of the rest of the
// answer, and the checksum of the whole is combined from the pieces'.
class SharedText {
public:
  virtual ~SharedText() = default;
  virtual std::string_view text() const = 0;
  // These may be made on the first call, and throw as Compress does.
  virtual std::string_view zstdFrame() const = 0;
  virtual std::string_view deflateBlocks() const = 0;
  virtual std::uint32_t crc32() const = 0;
  // Rows texts: how many rows the text holds, and a serial that no other text of the process
  // ever has (0: none), so that a grid can refer to the rows a browser got in an earlier answer.
  virtual std::size_t rowCount() const { return 0; }
  virtual std::uint64_t serial() const { return 0; }
};

// A large text of one answer alone (a part of rows too many to be kept for other sessions), handed
// over as a part so that it is neither copied into the answer nor compressed by one thread: each
// form is made at the fast level when the answer asks for it, the parts of one answer side by side.
class AnswerText : public SharedText {
public:
  AnswerText(std::string text, std::size_t rows) : text_(std::move(text)), rows_(rows) {}
  std::string_view text() const override { return text_; }
  std::string_view zstdFrame() const override;
  std::string_view deflateBlocks() const override;
  std::uint32_t crc32() const override;
  std::size_t rowCount() const override { return rows_; }

private:
  std::string text_;
  std::size_t rows_;
  mutable std::mutex mutex_;
  mutable std::optional<std::string> zstd_, deflate_;
  mutable std::uint32_t crc_ = 0;
};

// A shared text that belongs in an answer at offset: the answer is written without it.
struct SharedPart {
  std::size_t offset = 0;
  std::shared_ptr<const SharedText> text;
};

// The answer with its shared parts put in, as the pieces the client reads one after another
// (views of the answer and of the shared texts; empty ones left out). Throws
// std::invalid_argument when the parts are not in order within the answer.
std::vector<std::string_view> AnswerPieces(std::string_view answer,
                                           const std::vector<SharedPart> &parts);
// The same in one text. Throws as AnswerPieces does.
std::string Splice(std::string_view answer, const std::vector<SharedPart> &parts);

// An answer compressed with its shared parts, as the pieces the client reads one after another:
// the answer's own bytes compressed, and each part's compressed form where it stands, not copied
// (the parts are held for as long as the pieces are).
struct PackedAnswer {
  std::vector<std::string_view> pieces;
  std::size_t size = 0;        // of all pieces
  std::deque<std::string> own; // the answer's compressed bytes (a deque: they never move)
  std::vector<SharedPart> parts;
};

// The answer with its shared parts, compressed: each part's compressed form goes in as it is and
// only the rest of the answer is compressed for it. Throws as Splice and Compress do.
PackedAnswer PackAnswer(Coding coding, std::string_view answer, std::vector<SharedPart> parts);
// The same in one text.
std::string CompressAnswer(Coding coding, std::string_view answer,
                           const std::vector<SharedPart> &parts);

// Raw deflate blocks of data at the fast level: ending on a byte with no final block (more blocks
// may follow), or ending the stream with a final block. Throws as Compress does.
std::string DeflateBlocks(std::string_view data, bool final);

// The data in the given coding, whole (identity returns it unchanged). Throws std::runtime_error
// if the library fails, which it does only when out of memory.
std::string Compress(Coding coding, std::string_view data, Effort effort);

} // namespace web
