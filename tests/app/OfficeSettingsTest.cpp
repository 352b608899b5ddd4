// The about page's settings file: the office's own texts, the neutral ones without the file, and a
// start-up error naming the line for anything the office could not have meant.

#include "app/OfficeSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Gives each test a settings path with the process id in its name, so that test programs running
// side by side do not share a file. SetUp only builds the path: until a test writes there, the
// file is missing, which is what the first test reads. TearDown may run without a file, since
// fs::remove just returns false then.
class OfficeSettingsFile : public ::testing::Test {
protected:
  void SetUp() override {
    file = fs::temp_directory_path() / ("equipreg-settings-" + std::to_string(getpid()) + ".ini");
  }
  void TearDown() override { fs::remove(file); }

  ui::AboutTexts read(const std::string &text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read back. Binary mode keeps the line ends exactly as the test gives them.
    std::ofstream(file, std::ios::binary) << text;
    return app::ReadOfficeSettings(file);
  }

  fs::path file;
};

TEST_F(OfficeSettingsFile, MissingFileAndMissingNamesKeepTheNeutralTexts) {
  const ui::AboutTexts neutral;
  ui::AboutTexts absent = app::ReadOfficeSettings(file);
  EXPECT_EQ(absent.author, neutral.author);
  EXPECT_EQ(absent.contact, neutral.contact);
  EXPECT_EQ(absent.feedback, neutral.feedback);

  // Covers a comment line, an empty line, CR LF ends and blanks around both name and value; the
  // value must come back without the blanks and without the CR.
  ui::AboutTexts some = read("# only the number\r\n\r\n  contact =  010-8888-6666  \r\n");
  EXPECT_EQ(some.contact, "010-8888-6666");
  EXPECT_EQ(some.author, neutral.author);
}

TEST_F(OfficeSettingsFile, ReadsHowLongHistoryAndBackupsAreKept) {
  data::history::Settings kept;
  std::ofstream(file, std::ios::binary) << "history_days = 30\ndaily_backups=7\n";
  app::ReadOfficeSettings(file, &kept);
  EXPECT_EQ(kept.keepDays, 30);
  EXPECT_EQ(kept.dailyBackups, 7);
  EXPECT_EQ(kept.importBackups, 10); // not given: the default
}

TEST_F(OfficeSettingsFile, ReadsTheOfficesTextsAsWritten) {
  // The byte order mark must not hide the comment sign right after it, and a line is split at its
  // first equals sign: the author keeps "co = x", the address its "a=1&b=2".
  ui::AboutTexts s = read("\xEF\xBB\xBF; written on Windows\n"
                          "author = 设备科 <b>王工</b> & co = x\n"
                          "contact=010-8888-6666\n"
                          "feedback = https://intranet.example.cn/fb?a=1&b=2\n");
  EXPECT_EQ(s.author, "设备科 <b>王工</b> & co = x"); // shown as text, so kept as written
  EXPECT_EQ(s.contact, "010-8888-6666");
  EXPECT_EQ(s.feedback, "https://intranet.example.cn/fb?a=1&b=2");
}

TEST_F(OfficeSettingsFile, AnyBadLineStopsTheStartNamingFileAndLine) {
  const struct {
    const char *why;
    std::string text, message;
  } cases[] = {
      {"misspelt name", "author = a\nautor = b\n", "line 2: unknown name \"autor\""},
      {"no equals sign", "\n\nauthor a\n", "line 3: expected name = value"},
      {"empty value", "contact =\n", "line 1: \"contact\" has no value"},
      {"set twice", "author = a\nauthor = b\n",
       "line 2: \"author\" is set again (first on line 1)"},
      {"not UTF-8 (saved in the ANSI code page)", "author = \xC9\xE8\xB1\xB8\n",
       "line 1: not UTF-8"},
      // Byte patterns of UTF-8 that no character has: the page would show a replacement mark.
      {"a surrogate written as UTF-8", "author = \xE7\x8E\x8B\xED\xB7\xA5\n",
       "line 1: not UTF-8"},
      {"an overlong form", "contact = \xE0\x80\xB1\n", "line 1: not UTF-8"},
      {"beyond U+10FFFF", "author = \xF4\x90\x80\x80\n", "line 1: not UTF-8"},
      {"a script address would run in the page", "feedback = javascript:alert(1)\n",
       "line 1: feedback"},
      {"a quote would end the script's string", "feedback = https://a/'+alert(1)+'\n",
       "line 1: feedback"},
      {"control character", "author = a\tb\n", "line 1: \"author\" holds a control character"},
      {"control character at the end, not trimmed away", "author = ab\x01\n",
       "line 1: \"author\" holds a control character"},
      {"days in words", "history_days = 3 months\n",
       "line 1: \"history_days\" must be a whole number from 1 to 36500"},
      {"no backups at all would lose the copy before an import", "import_backups = 0\n",
       "line 1: \"import_backups\" must be a whole number from 1"},
  };
  for (const auto &c : cases) {
    try {
      read(c.text);
      // Does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.why << ": no error";
    } catch (const std::runtime_error &e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(file.string() + " " + c.message), std::string::npos)
          << c.why << ": " << message;
    }
  }
}

} // namespace
