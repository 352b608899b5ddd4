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

void AppendUtf8(char32_t c, std::string &out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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

TEST(CodePage, WithoutAMarkValidUtf8IsUtf8AndAnythingElseGb18030) {
  const struct {
    const char *name;
    std::string bytes, text;
  } cases[] = {
      {"UTF-8 as spreadsheet tools save it", "ID,ItemName\r\n1," + kUtf8 + "\r\n",
       "ID,ItemName\r\n1," + kUtf8 + "\r\n"},
      {"ASCII reads the same either way", "ID,ItemName\r\n1,a\r\n", "ID,ItemName\r\n1,a\r\n"},
      {"GB18030", "h\r\n1," + kGb18030 + "\r\n", "h\r\n1," + kUtf8 + "\r\n"},
      // UTF-8 on one line and GB18030 on the next: the file is not UTF-8, and the UTF-8 line's
      // bytes happen to be GB18030 too. Nothing in between is guessed line by line.
      {"one line of each", "h\r\n\xE8\xAE\xBE\xE5\xA4\x87\r\n\xC9\xE8\r\n",
       "h\r\n璁惧\uE62C\r\n设\r\n"},
      {"zero character ends the text first", "a\0\xFF"s, "a"},
  };
  for (const auto &c : cases) {
    std::string text;
    EXPECT_NO_THROW(text = csv::DecodeCsvBytes(c.bytes)) << c.name;
    EXPECT_EQ(text, c.text) << c.name;
  }
}

TEST(CodePage, InvalidBytesNameTheirLineAndOffset) {
  const struct {
    const char *name;
    std::string bytes, where;
  } cases[] = {
      {"neither UTF-8 nor GB18030", "h\r\n1,a\r\n2,\xFF\r\n", "第 3 行 (第 11 字节)"},
      {"lone CR and LF count as breaks", "h\r1\n\xC9\xE8\x81", "第 3 行 (第 7 字节)"},
      {"UTF-8 with mark", "\xEF\xBB\xBFh\n\xC9\xE8", "第 2 行 (第 6 字节)"},
  };
  for (const auto &c : cases) {
    try {
      csv::DecodeCsvBytes(c.bytes);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const csv::Error &e) {
      EXPECT_NE(std::string(e.what()).find(c.where), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

// The characters whose codes glibc lacks or reads as something else, with the codes the standard
// and code page 936 give them.
TEST(CodePage, CharactersGlibcCannotConvertTakeTheStandardsCodes) {
  const struct {
    std::string utf8, gb18030;
  } cases[] = {
      {"\uE78D", "\x84\x31\x82\x36"}, // first of the vertical forms
      {"\uE796", "\x84\x31\x83\x35"}, // last of them
      {"\uE81E", "\x82\x35\x90\x37"},
      {"\uE864", "\x82\x35\x91\x34"},
      {"\uE816", "\xFE\x51"},
      {"\uE855", "\xFE\x91"},
      {"\U00020087", "\x95\x32\x90\x31"}, // glibc would write FE51, which reads as U+E816
      {"\U000241FE", "\x96\x35\xB6\x30"},
      {"\uFE10", "\xA6\xD9"},
      {"\u9FB4", "\xFE\x59"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(csv::EncodeAnsi("a" + c.utf8 + "b"), "a" + c.gb18030 + "b") << c.utf8;
    // U+0080 at the end keeps the file from being valid UTF-8 whatever the code before it.
    EXPECT_EQ(csv::DecodeCsvBytes("a" + c.gb18030 + "\x81\x30\x81\x30"), "a" + c.utf8 + "\u0080")
        << c.utf8;
  }
}

TEST(CodePage, EveryCharacterEncodesAndDecodesUnchanged) {
  std::string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF)
      AppendUtf8(c, all);
  EXPECT_TRUE(csv::DecodeCsvBytes(csv::EncodeAnsi(all)) == all);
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
