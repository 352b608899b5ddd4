#include "csv/Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

TEST(FileNameNoExt, CutsTheLastExtensionOfTheFileNameOnly) {
  const struct {
    std::string path, expected;
  } cases[] = {
      {"ZD_Item.CSV", "ZD_Item"},
      {"a.b.CSV", "a.b"},
      {"ZD_Item", "ZD_Item"},
      {"ZD_Item.", "ZD_Item"},
      {".CSV", ""},
      {"dir.x\\ZD_Item", "ZD_Item"},
      {"C:\\data\\MainTable.csv", "MainTable"},
      {"C:MainTable.csv", "MainTable"},
      {"dir.x:ZD_Item", "ZD_Item"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(csv::FileNameNoExt(c.path), c.expected) << "path: " << c.path;
}

TEST(IsEmptyCSVLine, OnlyEmptyAndCommasOnly) {
  const struct {
    std::string text;
    bool empty;
  } cases[] = {
      {"", true},      {",", true},   {",,,,,,,,", true}, {" ", false},
      {" , ,", false}, {",a", false}, {"a,", false},      {",\t,", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(csv::IsEmptyCSVLine(c.text), c.empty) << "text: '" << c.text << "'";
}

TEST(SplitCsvLines, EveryKindOfBreakAndTheEndOfText) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\n\n", {"a", ""}},
      {"\r\n", {""}},
      {"\n\r", {"", ""}}, // LF CR is two breaks, not one
      {"a\r\r\nb", {"a", "", "b"}},
      {"a,b\0c\r\nd"s, {"a,b"}},
      {"\0a\nb"s, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(csv::SplitCsvLines(c.text), c.lines) << "text: '" << c.text << "'";
}

// "设备€😀" in the encodings a spreadsheet may save. € and 😀 are outside code page 936 and take
// GB18030's own codes.
const std::string kUtf8 = "设备€😀";
const std::string kGb18030 = "\xC9\xE8\xB1\xB8\xA2\xE3\x94\x39\xFC\x36";

TEST(CodePage, EncodesToGb18030WithoutLoss) {
  EXPECT_EQ(csv::EncodeAnsi(kUtf8 + ",a\r\n"), kGb18030 + ",a\r\n");
}

TEST(CodePage, DecodesByByteOrderMark) {
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + kUtf8},
      {"UTF-16LE with mark", "\xFF\xFE\xBE\x8B\x07\x59\xAC\x20\x3D\xD8\x00\xDE"s},
      {"UTF-16BE with mark", "\xFE\xFF\x8B\xBE\x59\x07\x20\xAC\xD8\x3D\xDE\x00"s},
      {"GB18030 without mark", kGb18030},
  };
  for (const auto &c : cases)
    EXPECT_EQ(csv::DecodeCsvBytes(c.bytes), kUtf8) << c.name;
}

TEST(CodePage, InvalidBytesAreReportedNotDropped) {
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"GB18030 lead byte at the end", "ab\x81"},
      {"GB18030 byte that is never valid", "ab\xFF"
                                           "cd"},
      {"UTF-8 surrogate", "\xEF\xBB\xBF"
                          "a\xED\xA0\x80"},
      {"UTF-8 truncated", "\xEF\xBB\xBF"
                          "a\xE8\xAE"},
      {"UTF-8 overlong", "\xEF\xBB\xBF"
                         "\xC0\xAF"},
      {"UTF-16LE odd length", "\xFF\xFE"
                              "a\0b"s},
      {"UTF-16BE lone surrogate", "\xFE\xFF\xD8\x3D\x00\x41"s},
  };
  for (const auto &c : cases)
    EXPECT_THROW(csv::DecodeCsvBytes(c.bytes), csv::Error) << c.name;
  EXPECT_THROW(csv::EncodeAnsi("a\xED\xA0\x80"), csv::Error);
  EXPECT_THROW(csv::EncodeAnsi("a\xFF"), csv::Error);
}

TEST(CodePage, BytesAfterAZeroCharacterAreNotRead) {
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"GB18030", "a,b\r\nc\0\xFF\x81"s},
      {"UTF-8", "\xEF\xBB\xBF"
                "a,b\r\nc\0\xFF"s},
      {"UTF-16LE", "\xFF\xFE"
                   "a\0,\0b\0\r\0\n\0c\0\0\0\x00\xD8x"s},
  };
  for (const auto &c : cases) {
    std::string text;
    ASSERT_NO_THROW(text = csv::DecodeCsvBytes(c.bytes)) << c.name;
    EXPECT_EQ(csv::SplitCsvLines(text), (std::vector<std::string>{"a,b", "c"})) << c.name;
  }
}

} // namespace
