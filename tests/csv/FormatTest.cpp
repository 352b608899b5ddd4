#include "csv/Csv.h"
#include "csv/Gb18030.h"
#include "csv/Iconv.h"
#include "csv/Utf8.h"
#include "support/Gb18030Reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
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

// Each record of a text cut into its fields: what a spreadsheet's quoting means, and everything
// that only looks like it read as it always was.
TEST(CsvRecords, WellFormedQuotedFieldsOnlyAreUnquoted) {
  using Records = std::vector<std::vector<std::string>>;
  const struct {
    const char *name;
    std::string text;
    Records records;
    std::vector<std::size_t> spans;
  } cases[] = {
      {"plain", "a,b\r\n,c\r\n", {{"a", "b"}, {"", "c"}}, {1, 1}},
      {"quoted comma", "\"a,b\",c", {{"a,b", "c"}}, {1}},
      {"doubled quotes", "\"say \"\"hi\"\"\",\"\"\"x\"", {{"say \"hi\"", "\"x"}}, {1}},
      {"empty quoted", "\"\",\"\"", {{"", ""}}, {1}},
      {"line breaks kept as written",
       "\"l1\r\nl2\rl3\nl4\",x\r\ny",
       {{"l1\r\nl2\rl3\nl4", "x"}, {"y"}},
       {4, 1}},
      {"quoted last field runs on", "1,\"a\n\nb\"\n2,c", {{"1", "a\n\nb"}, {"2", "c"}}, {3, 1}},
      {"quote inside a field is text", "it's \"old\",a\"b", {{"it's \"old\"", "a\"b"}}, {1}},
      {"text after the closing quote", "\"a\"b,c", {{"\"a\"b", "c"}}, {1}},
      {"blank before the opening quote", " \"a,b\"", {{" \"a", "b\""}}, {1}},
      {"never closed", "\"a,b\nc", {{"\"a", "b"}, {"c"}}, {1, 1}},
      {"lone quote", "\"", {{"\""}}, {1}},
      {"odd quotes at the end", "\"a\"\"", {{"\"a\"\""}}, {1}},
      {"closed by a later line's bad quote", "\"a\n\"b", {{"\"a"}, {"\"b"}}, {1, 1}},
  };
  for (const auto &c : cases) {
    csv::CsvLineReader reader(c.text);
    Records records;
    std::vector<std::size_t> spans;
    std::vector<std::string_view> fields;
    std::string unquoted;
    std::string_view record;
    for (std::size_t span; reader.nextRecord(record, span);) {
      const std::size_t count = csv::SplitCsvRecord(record, fields, unquoted, 100);
      EXPECT_EQ(count, fields.size()) << c.name;
      records.emplace_back(fields.begin(), fields.end());
      spans.push_back(span);
    }
    EXPECT_EQ(records, c.records) << c.name;
    EXPECT_EQ(spans, c.spans) << c.name;
  }

  // A huge line keeps only the fields asked for, and still counts them all.
  std::vector<std::string_view> fields;
  std::string unquoted;
  EXPECT_EQ(csv::SplitCsvRecord(",\"a\",,,", fields, unquoted, 2), 5u);
  EXPECT_EQ(fields, (std::vector<std::string_view>{"", "a"}));
}

TEST(CsvRecords, QuotesExactlyWhatCouldNotBeReadBack) {
  for (const std::string value : {"a,b", "a\rb", "a\nb", "\"a", "\""})
    EXPECT_TRUE(csv::NeedsCsvQuotes(value)) << value;
  for (const std::string value : {"", "a", "it's \"old\"", " \"a", "a\"", "设备\t"})
    EXPECT_FALSE(csv::NeedsCsvQuotes(value)) << value;
}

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

// Against bytes worked out apart from the converter: a round trip alone would pass with an encoder
// that wrote UTF-8 unchanged, since a file of valid UTF-8 is read as UTF-8.
TEST(CodePage, EveryCharacterEncodesAndDecodesUnchanged) {
  std::string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF)
      csv::AppendUtf8(c, all);
  const std::string expected = reference::Gb18030(all);
  EXPECT_TRUE(csv::EncodeAnsi(all) == expected);
  EXPECT_TRUE(csv::DecodeCsvBytes(expected) == all);
}

// The lookup tables are filled from glibc; a wrong or missing entry would change a file without a
// word, and tables that failed to fill would send every file the slow way.
TEST(CodePage, TablesAgreeWithGlibcOnEveryCharacterAndCode) {
  std::string all;
  for (char32_t c = 1; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF)
      csv::AppendUtf8(c, all);
  EXPECT_TRUE(csv::Gb18030FromUtf8(all) == csv::Gb18030FromUtf8Glibc(all));

  // Every code the tables know, one after another: glibc (with our own codes) must read them all,
  // and read them the same.
  std::string codes;
  std::size_t twoByte = 0, fourByte = 0;
  auto add = [&](std::string code, std::size_t &count) {
    if (csv::Gb18030Covered(code)) {
      codes += code;
      ++count;
    }
  };
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail)
      add({static_cast<char>(lead), static_cast<char>(trail)}, twoByte);
  for (int b1 = 0x81; b1 <= 0xE3; ++b1)
    for (int b2 = 0x30; b2 <= 0x39; ++b2)
      for (int b3 = 0x81; b3 <= 0xFE; ++b3)
        for (int b4 = 0x30; b4 <= 0x39; ++b4) {
          if ((b1 > 0x84 && b1 < 0x90) || (b1 == 0x84 && b2 > 0x31))
            continue; // between the BMP's codes and the supplementary planes': unassigned
          add({static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
               static_cast<char>(b4)},
              fourByte);
        }
  EXPECT_EQ(twoByte, 126u * 190);
  EXPECT_EQ(fourByte, 39420u + 0x100000); // the BMP's four-byte codes, then the other planes
  EXPECT_TRUE(csv::Utf8FromGb18030(codes) == csv::Utf8FromGb18030Glibc(codes));
}

// Text the tables cannot take goes the glibc way, so the user reads the same error either way.
TEST(CodePage, ErrorsAreTheSameWhicheverWayTheTextGoes) {
  const struct {
    const char *name;
    std::string text;
    bool encode;
  } cases[] = {
      {"surrogate after Chinese", "设备\xED\xA0\x80x", true},
      {"stray continuation byte", "ab\x80", true},
      {"truncated character at the end", "设\xE8\xAE", true},
      {"byte never valid in GB18030",
       "\xC9\xE8\xFF"
       "ab",
       false},
      {"lead byte at the end", "\xC9\xE8\x81", false},
      {"four-byte code beyond the planes", "a\xFE\x39\xFE\x39", false},
  };
  for (const auto &c : cases) {
    auto convert = [&](bool tables) {
      return c.encode ? (tables ? csv::Gb18030FromUtf8(c.text) : csv::Gb18030FromUtf8Glibc(c.text))
                      : (tables ? csv::Utf8FromGb18030(c.text) : csv::Utf8FromGb18030Glibc(c.text));
    };
    std::string expected;
    std::size_t expectedOffset = 0;
    try {
      convert(false);
      ADD_FAILURE() << c.name << ": glibc took it";
    } catch (const csv::ConversionError &e) {
      expected = e.what();
      expectedOffset = e.offset;
    }
    try {
      convert(true);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const csv::ConversionError &e) {
      EXPECT_EQ(e.what(), expected) << c.name;
      EXPECT_EQ(e.offset, expectedOffset) << c.name;
    }
  }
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

// The import reads lines one at a time; they must be the lines of the whole decoded text, and a bad
// byte anywhere must refuse the file before the first line, as decoding the whole file does.
TEST(CsvFileLines, ReadsTheLinesOfTheWholeDecodedText) {
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"GB18030, every kind of break", "h\r\n1," + kGb18030 + "\r2,\xC9\xE8\n\n3,x"},
      {"GB18030 digits inside four-byte codes", "\x81\x30\x81\x30,\x95\x32\x90\x31\r\n9"},
      {"GB18030 own codes", "\x84\x31\x82\x36\xFE\x51\r\n\x82\x35\x90\x37"},
      {"GB18030 cut by a zero character", "h\r\n\xC9\xE8\0\xFF\r\nx"s},
      {"UTF-8 without mark", "h\r\n" + kUtf8 + "\r\n"},
      {"UTF-8 with mark", "\xEF\xBB\xBFh\n" + kUtf8},
      {"UTF-16LE", "\xFF\xFEh\0\r\0\n\0\xBE\x8B"s},
      {"empty", ""},
      {"breaks only", "\r\n\n\r"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines;
    csv::CsvFileLines reader(c.bytes);
    for (std::string_view line; reader.next(line);)
      lines.emplace_back(line);
    EXPECT_EQ(lines, csv::SplitCsvLines(csv::DecodeCsvBytes(c.bytes))) << c.name;
  }

  const std::string bad[] = {"h\r\n1,\xC9\xE8\r\n2,\xFF\r\n", "\xEF\xBB\xBFh\n\xC9\xE8",
                             "\xFF\xFEh\0\x00\xD8x"s};
  for (const std::string &bytes : bad) {
    std::string expected;
    try {
      csv::DecodeCsvBytes(bytes);
    } catch (const csv::Error &e) {
      expected = e.what();
    }
    try {
      csv::CsvFileLines reader(bytes);
      ADD_FAILURE() << expected << ": no error";
    } catch (const csv::Error &e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST(MappedFile, MapsAFileAndRefusesAMissingOne) {
  const auto folder = std::filesystem::temp_directory_path();
  const auto file = folder / ("mapped_" + std::to_string(::getpid()));
  for (const std::string &bytes : {""s, "a,b\r\n\xC9\xE8"s}) {
    std::ofstream(file, std::ios::binary) << bytes;
    EXPECT_EQ(csv::MappedFile(file).bytes(), bytes);
  }
  std::filesystem::remove(file);
  EXPECT_THROW(csv::MappedFile{file}, csv::Error);
}

} // namespace
