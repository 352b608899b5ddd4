// The administrator's log: one line per event with time and session tag, and no values in it.

#include "web/Log.h"
#include "web/session/SessionRegistry.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

namespace {

// regex_match has to cover the whole capture, so an extra line or a stray character fails the test
// as surely as a missing one.
TEST(Log, OneLineWithTimeAndTag) {
  testing::internal::CaptureStderr();
  // The tag keeps the first six characters of the id. CR and LF each become a space, hence the two
  // before "rows", so a text cannot start a log line of its own.
  web::log::Info(web::log::Tag("3fa94c0d1e2f30415263748596a7b8c9"), "import ZD_Item\r\nrows 2");
  web::log::Info("server started");
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(out, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                               "\\[3fa94c\\] import ZD_Item  rows 2\n"
                                               "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                               "\\[-\\] server started\n")))
      << out;
}

// Quoted text is replaced by "…" inside its marks, and an unclosed quote hides everything up to
// the end. Text in parentheses stays, so a constraint's name remains readable.
TEST(Log, QuotedValuesAndOverlongTextStayOut) {
  const struct {
    const char *text, *logged;
  } cases[] = {
      {"购入初值 \"12a\" 不是数字", "购入初值 \"…\" 不是数字"},
      {"【财务部】 已被使用中，不能编辑！", "【…】 已被使用中，不能编辑！"},
      {"a “b” c \"d\" e", "a “…” c \"…\" e"},
      {"unclosed \"secret, more", "unclosed \"…"},
      {"第 4 行: 主键重复 (UNIQUE constraint failed: ZD_Item.ID)",
       "第 4 行: 主键重复 (UNIQUE constraint failed: ZD_Item.ID)"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(web::log::WithoutQuotedText(c.text), c.logged) << c.text;

  EXPECT_EQ(web::log::Shorten("abc", 3), "abc");
  // The limit counts UTF-8 bytes, not characters: 设 fills bytes 3 to 5, so 4 falls back to "ab"
  // while 5 keeps it. The "…" comes on top of the limit.
  EXPECT_EQ(web::log::Shorten("ab设备", 4), "ab…"); // never half a character
  EXPECT_EQ(web::log::Shorten("ab设备", 5), "ab设…");
}

// Every way a session comes and goes leaves one line under its tag.
TEST(Log, SessionsOpenedRefusedAndEndedWithTheirReason) {
  testing::internal::CaptureStderr();
  {
    // With an idle time of zero, the short sleep below is enough to make the second session due
    // for sweep().
    web::SessionRegistry sessions(2, std::chrono::milliseconds(0), std::chrono::minutes(1),
                                  [](web::Session &) {});
    const std::string first = sessions.admit().session->id();
    const std::string second = sessions.admit().session->id();
    EXPECT_EQ(sessions.admit().status, 503);
    sessions.end(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sessions.sweep();
    // The opener's exception does not leave admit(); its text becomes the reason logged. The test
    // never learns this session's id, so the expected line starts at "]".
    web::SessionRegistry failing(1, std::chrono::minutes(1), std::chrono::minutes(1),
                                 [](web::Session &) { throw std::runtime_error("no database"); });
    failing.admit();
    const std::string out = testing::internal::GetCapturedStderr();
    for (const std::string &line : std::vector<std::string>{
             "[" + first.substr(0, 6) + "] session opened (1 of 2)",
             "[" + second.substr(0, 6) + "] session opened (2 of 2)",
             "[-] session refused: 2 of 2 places taken",
             "[" + first.substr(0, 6) + "] session ended (page closed)",
             "[" + second.substr(0, 6) + "] session ended (no request for 0 s)",
             "] session ended (could not open: no database)"})
      EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find(first), std::string::npos) << "a whole session id is a secret";
  }
}

} // namespace
