// Compression of large answers: which coding a client gets by its Accept-Encoding, that every
// coding decodes to the bytes it was given, and that the server compresses large answers and
// assets only for clients that read the coding, with the same JSON inside.

#include "web/http/Compression.h"
#include "support/Decode.h"
#include "support/RunningServer.h"
#include "web/controls/Controls.h"

#include <gtest/gtest.h>
#include <httplib.h>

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
}

// Texts kept for many answers stay out of the answer's text and go in where they belong: as their
// own frames, made once, with zstd, spliced in with the other codings. The client reads exactly
// the whole answer either way; parts out of order are refused rather than sent garbled.
TEST(Compression, KeptPartsGoInWhereTheyBelongAndTheAnswerStaysWhole) {
  auto rows = [](const char *name) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
      text += "[\"" + std::to_string(i) + "\",\"" + name + "\",null],";
    return std::make_shared<const web::KeptText>(text);
  };
  const auto first = rows("台式电脑"), second = rows("打印机");
  const auto empty = std::make_shared<const web::KeptText>("");
  const std::string head = "{\"rows\":{\"a\":[", middle = "],\"b\":[", tail = "]},\"main\":{}}";
  const std::string apart = head + middle + tail;
  const std::string whole = head + first->text() + middle + second->text() + tail;
  const std::vector<web::KeptPart> parts = {{head.size(), first},
                                            {head.size() + middle.size(), second}};

  EXPECT_TRUE(web::Splice(apart, parts) == whole);
  for (Coding coding : {Coding::identity, Coding::gzip, Coding::zstd})
    EXPECT_TRUE(Decode(coding, web::CompressAnswer(coding, apart, parts)) == whole)
        << web::CodingName(coding);
  const std::string packed = web::CompressAnswer(Coding::zstd, apart, parts);
  EXPECT_NE(packed.find(first->zstdFrame()), std::string::npos) << "the kept frame, as it is";
  EXPECT_NE(packed.find(second->zstdFrame()), std::string::npos);

  // At the very start and end, and an empty text.
  const std::vector<web::KeptPart> edges = {
      {0, first}, {apart.size(), second}, {apart.size(), empty}};
  EXPECT_TRUE(Decode(Coding::zstd, web::CompressAnswer(Coding::zstd, apart, edges)) ==
              first->text() + apart + second->text());

  for (const std::vector<web::KeptPart> &bad :
       {std::vector<web::KeptPart>{{head.size() + 1, first}, {head.size(), second}},
        std::vector<web::KeptPart>{{apart.size() + 1, first}}}) {
    EXPECT_THROW(web::Splice(apart, bad), std::invalid_argument);
    EXPECT_THROW(web::CompressAnswer(Coding::zstd, apart, bad), std::invalid_argument);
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
