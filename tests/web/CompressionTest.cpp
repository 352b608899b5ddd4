// Compression of large answers: which coding a client gets by its Accept-Encoding, that every
// coding decodes to the bytes it was given, and that the server compresses large answers and
// assets only for clients that read the coding, with the same JSON inside.

#include "web/http/Compression.h"
#include "support/Decode.h"
#include "support/RunningServer.h"
#include "web/controls/Controls.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <memory>
#include <string>

namespace {

using web::Coding;

TEST(Compression, TheCodingFollowsWhatTheClientAccepts) {
  struct Case {
    const char *header;
    Coding expected;
    const char *fault;
  } cases[] = {
      {"gzip, deflate, br, zstd", Coding::zstd, "a browser on https or this machine: the best"},
      {"gzip, deflate", Coding::gzip, "a browser on plain http gets gzip"},
      {"", Coding::identity, "no header: plain bytes"},
      {"br", Coding::identity, "a coding we do not write is not chosen"},
      {"zstd;q=0, gzip", Coding::gzip, "q=0 refuses the coding"},
      {"gzip; q=0.000", Coding::identity, "q=0 in any spelling"},
      {"gzip;q=0.5", Coding::gzip, "a weight above zero accepts"},
      {" GZip ,ZSTD", Coding::zstd, "tokens are case-insensitive and may carry spaces"},
      {"*", Coding::identity, "a wildcard does not name zstd or gzip"},
      {"x-gzip, gzipped, zstdx", Coding::identity, "only whole tokens count"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(web::ChooseCoding(c.header), c.expected) << '"' << c.header << "\": " << c.fault;
}

TEST(Compression, EveryCodingDecodesToTheSameBytes) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "[\"" + std::to_string(i) + "\",\"台式电脑\",\"型号A" + std::to_string(i % 977) +
            "\",null,\"\\\"quoted\\\"\"],";
  text += std::string(1, '\0') + "\xff\xfe"; // bytes that are not text at the end
  for (Coding coding : {Coding::identity, Coding::gzip, Coding::zstd}) {
    for (web::Effort effort : {web::Effort::fast, web::Effort::best}) {
      const std::string packed = web::Compress(coding, text, effort);
      if (coding != Coding::identity) {
        EXPECT_LT(packed.size(), text.size() / 4) << web::CodingName(coding);
      }
      EXPECT_TRUE(Decode(coding, packed) == text) << web::CodingName(coding);
      EXPECT_TRUE(Decode(coding, web::Compress(coding, "", effort)).empty());
    }
  }
  // A register far larger than the usual one is compressed by two threads: still one answer.
  std::string large;
  for (int i = 0; large.size() < (17u << 20); ++i)
    large += std::to_string(i * 7919) + text.substr(static_cast<std::size_t>(i) % 1000, 4000);
  for (Coding coding : {Coding::gzip, Coding::zstd})
    EXPECT_TRUE(Decode(coding, web::Compress(coding, large, web::Effort::fast)) == large)
        << web::CodingName(coding);
}

// A shared text as its keeper makes it: the text, its zstd frame and its deflate blocks, once.
class TestText : public web::SharedText {
public:
  explicit TestText(std::string text)
      : text_(std::move(text)), zstd_(web::Compress(Coding::zstd, text_, web::Effort::fast)),
        deflate_(web::DeflateBlocks(text_, false)),
        crc_(static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                                reinterpret_cast<const Bytef *>(text_.data()),
                                                static_cast<uInt>(text_.size())))) {}
  std::string_view text() const override { return text_; }
  std::string_view zstdFrame() const override { return zstd_; }
  std::string_view deflateBlocks() const override { return deflate_; }
  std::uint32_t crc32() const override { return crc_; }

private:
  std::string text_, zstd_, deflate_;
  std::uint32_t crc_;
};

// zlib's own reading of a gzip member, as a browser's: one member, its CRC and size checked, no
// bytes after it.
std::string Gunzip(const std::string &bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + 15) != Z_OK)
    return "<zlib failed>";
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef *>(buffer);
    stream.avail_out = sizeof buffer;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return whole ? out : "<zlib: " + std::to_string(rc) + ">";
}

// Texts shared by many answers stay out of the answer's text and go in where they belong, as the
// compressed forms made once: zstd frames between the answer's own, deflate blocks between its
// own blocks in one gzip member whose CRC is combined from the pieces'. Each case puts the parts
// somewhere else against the answer's own bytes; a block not ending on a byte, a final block too
// early, or a CRC or size summed wrong makes zlib refuse the member.
TEST(Compression, SharedPartsGoInWhereTheyBelongInEveryCoding) {
  auto rows = [](const char *name, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
      text += (i ? ",[\"" : "[\"") + std::to_string(i) + "\",\"" + name + "\",null]";
    return std::make_shared<const TestText>(text);
  };
  const auto first = rows("台式电脑", 5000), second = rows("打印机", 3000), small = rows("x", 1);
  const auto empty = std::make_shared<const TestText>("");
  const std::string head = "{\"rows\":{\"a\":[", tail = "]},\"main\":{}}";
  std::string big; // an own piece larger than zlib's window, between two parts
  for (int i = 0; big.size() < 100000; ++i)
    big += "{\"name\":\"" + std::to_string(i * 7919) + "\"},";
  std::vector<web::SharedPart> many;
  std::string commas = head;
  for (int i = 0; i < 100; ++i) {
    many.push_back({commas.size(), i % 2 ? first : small});
    commas += ",";
  }
  commas += tail;

  struct Case {
    const char *name;
    std::string answer;
    std::vector<web::SharedPart> parts;
  };
  const std::vector<Case> cases = {
      {"one part between own bytes", head + tail, {{head.size(), first}}},
      {"at the very start and the very end",
       head + tail,
       {{0, first}, {head.size() + tail.size(), second}}},
      {"two parts at one offset, then an empty one",
       head + tail,
       {{head.size(), first}, {head.size(), second}, {head.size(), empty}}},
      {"only parts, no own bytes", "", {{0, first}, {0, small}}},
      {"an own piece larger than the window between parts",
       head + big + tail,
       {{head.size(), first}, {head.size() + big.size(), second}}},
      {"a hundred chunks, a comma between two", commas, many},
      {"an empty part alone", head + tail, {{head.size(), empty}}},
      {"parts of one answer alone, their forms made for it",
       head + "," + tail,
       {{head.size(), std::make_shared<const web::AnswerText>(std::string(first->text()), 5000)},
        {head.size() + 1, std::make_shared<const web::AnswerText>(big, 0)}}},
  };
  for (const Case &c : cases) {
    const std::string whole = web::Splice(c.answer, c.parts);
    for (Coding coding : {Coding::identity, Coding::gzip, Coding::zstd})
      EXPECT_TRUE(Decode(coding, web::CompressAnswer(coding, c.answer, c.parts)) == whole)
          << c.name << ", " << web::CodingName(coding);
    EXPECT_TRUE(Gunzip(web::CompressAnswer(Coding::gzip, c.answer, c.parts)) == whole) << c.name;
  }
  const std::vector<web::SharedPart> parts = {{head.size(), first}, {head.size() + 1, second}};
  const std::string answer = head + "," + tail;
  const std::string zstd = web::CompressAnswer(Coding::zstd, answer, parts);
  EXPECT_NE(zstd.find(first->zstdFrame()), std::string::npos) << "the shared frame, as it is";
  const std::string gzip = web::CompressAnswer(Coding::gzip, answer, parts);
  EXPECT_NE(gzip.find(first->deflateBlocks()), std::string::npos)
      << "the shared blocks, as they are";
  EXPECT_NE(gzip.find(second->deflateBlocks()), std::string::npos);

  for (const std::vector<web::SharedPart> &bad :
       {std::vector<web::SharedPart>{{head.size() + 1, first}, {head.size(), second}},
        std::vector<web::SharedPart>{{answer.size() + 1, first}}}) {
    EXPECT_THROW(web::Splice(answer, bad), std::invalid_argument);
    for (Coding coding : {Coding::gzip, Coding::zstd})
      EXPECT_THROW(web::CompressAnswer(coding, answer, bad), std::invalid_argument);
  }
}

// A form whose label click shows a caption of the size asked for in the edit.
class BigForm : public web::Form {
public:
  BigForm() : web::Form("BigForm") {
    auto *size = add<web::Edit>(this, "Size");
    auto *grow = add<web::Label>(this, "Grow");
    grow->OnClick = [this, size](web::Control *) {
      std::string caption;
      while (caption.size() < std::stoul(size->text()))
        caption += "设备台账 " + std::to_string(caption.size()) + " ";
      setCaption(caption);
    };
  }
};

web::ServerSettings BigFormServer() {
  web::ServerSettings s;
  s.openSession = [](web::Session &session) { session.setForm(std::make_unique<BigForm>()); };
  return s;
}

TEST(Compression, LargeAnswersAndAssetsGoCompressedOnlyToClientsThatReadTheCoding) {
  RunningServer running(BigFormServer());
  const std::string session = running.open();
  ASSERT_FALSE(session.empty());
  httplib::Client client = running.client();
  client.set_decompress(false); // the test reads the bytes as sent
  int seq = 0;
  auto grow = [&](std::size_t size, int number, const char *accept) {
    const std::string body = R"({"seq":)" + std::to_string(number) +
                             R"(,"values":{"Size":{"text":")" + std::to_string(size) +
                             R"("}},"event":{"type":"click","control":"Grow"}})";
    httplib::Headers headers;
    if (accept)
      headers.emplace("Accept-Encoding", accept);
    return client.Post(("/s/" + session + "/event").c_str(), headers, body, "application/json");
  };

  struct Case {
    std::size_t size;
    const char *accept;
    Coding expected;
    const char *fault;
  } cases[] = {
      {200000, "gzip, deflate, br, zstd", Coding::zstd, "a large answer to a browser: zstd"},
      {200000, "gzip, deflate", Coding::gzip, "a browser on plain http: gzip"},
      {200000, nullptr, Coding::identity, "a client that names no coding gets plain JSON"},
      {200000, "br", Coding::identity, "nor one that names only codings we do not write"},
      {100, "gzip, deflate, br, zstd", Coding::identity, "a small answer is not worth it"},
  };
  for (const Case &c : cases) {
    // The answer once as the case asks, then the same request resent without any coding, which
    // answers the same changes again as plain JSON.
    // The size differs from case to case, so the caption changes every time.
    const int number = ++seq;
    auto packed = grow(c.size + number * 1000, number, c.accept);
    auto plain = grow(c.size + number * 1000, number, nullptr);
    ASSERT_TRUE(packed && plain) << c.fault;
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), web::CodingName(c.expected)) << c.fault;
    EXPECT_FALSE(plain->has_header("Content-Encoding")) << c.fault;
    EXPECT_EQ(packed->get_header_value("Vary"), "Accept-Encoding") << c.fault;
    const std::string decoded = Decode(c.expected, packed->body);
    EXPECT_TRUE(decoded == plain->body) << c.fault;
    EXPECT_GE(web::json::parse(decoded)["main"]["changes"][0]["props"]["caption"]
                  .get<std::string>()
                  .size(),
              c.size)
        << c.fault;
  }

  // An asset, compressed once and kept: the same bytes for the next client.
  auto asset = [&](const char *accept) {
    return client.Get("/res/js/20-grid.js", {{"Accept-Encoding", accept}});
  };
  auto plainAsset = client.Get("/res/js/20-grid.js", httplib::Headers{});
  auto zstdAsset = asset("zstd"), gzipAsset = asset("gzip"), again = asset("zstd");
  ASSERT_TRUE(plainAsset && zstdAsset && gzipAsset && again);
  ASSERT_GT(plainAsset->body.size(), web::kCompressFrom);
  EXPECT_FALSE(plainAsset->has_header("Content-Encoding"));
  EXPECT_EQ(zstdAsset->get_header_value("Content-Encoding"), "zstd");
  EXPECT_EQ(gzipAsset->get_header_value("Content-Encoding"), "gzip");
  EXPECT_TRUE(Decode(Coding::zstd, zstdAsset->body) == plainAsset->body);
  EXPECT_TRUE(Decode(Coding::gzip, gzipAsset->body) == plainAsset->body);
  EXPECT_TRUE(again->body == zstdAsset->body);
}

} // namespace
