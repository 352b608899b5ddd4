#pragma once

// Compression of large answers. The register's rows are about 15 MB of JSON, which takes more than
// a second on a 100 Mbit/s office network; compressed at a fast level it is a fifth of that, and
// costs less time to compress than the bytes it saves take even on the loopback interface.

#include <cstddef>
#include <memory>
#include <mutex>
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

// A text that many answers carry (the register's rows that many sessions show), with its zstd frame
// made once: a zstd answer may be several frames one after another, so the frame goes into each
// of those answers as it is, and only the rest of the answer is compressed for it.
class KeptText {
public:
  explicit KeptText(std::string text) : text_(std::move(text)) {}
  const std::string &text() const { return text_; }
  // Made on the first call; throws as Compress does.
  const std::string &zstdFrame() const;

private:
  std::string text_;
  mutable std::mutex mutex_;
  mutable std::string frame_;
  mutable bool framed_ = false;
};

// A kept text that belongs in an answer at offset: the answer is written without it, so that the
// text is neither copied into every answer nor compressed again for it.
struct KeptPart {
  std::size_t offset = 0;
  std::shared_ptr<const KeptText> text;
};

// The answer with its kept parts put in, as the pieces the client reads one after another (views
// of the answer and of the kept texts; empty ones left out). Throws std::invalid_argument when the
// parts are not in order within the answer.
std::vector<std::string_view> AnswerPieces(std::string_view answer,
                                           const std::vector<KeptPart> &parts);
// The same in one text. Throws as AnswerPieces does.
std::string Splice(std::string_view answer, const std::vector<KeptPart> &parts);

// The answer with its kept parts, compressed: with zstd each part's kept frame goes in as it is,
// between frames of the rest; the other codings compress the spliced answer whole. Throws as
// Splice and Compress do.
std::string CompressAnswer(Coding coding, std::string_view answer,
                           const std::vector<KeptPart> &parts);

// The data in the given coding, whole (identity returns it unchanged). Throws std::runtime_error
// if the library fails, which it does only when out of memory.
std::string Compress(Coding coding, std::string_view data, Effort effort);

} // namespace web
