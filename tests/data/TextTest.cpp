// The text helpers every layer reads numbers, names and settings with.

#include "data/Text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(ParseInteger, SignAndDigitsOnlyWithinSixtyFourBits) {
  using Result = std::optional<std::int64_t>;
  // The negative range reaches one further than the positive: 9223372036854775808 is refused, yet
  // the same digits after a minus sign are kMin.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char *text;
    // An optional keeps a parsed 0 apart from a refusal, which is nullopt.
    Result expected;
    const char *why;
  };
  const Case cases[] = {
      {"0", 0, "zero"},
      {"42", 42, "plain digits"},
      {"+42", 42, "a plus sign is allowed, though the library's parser refuses it"},
      {"-42", -42, "a minus sign"},
      {"007", 7, "leading zeros"},
      {"9223372036854775807", kMax, "the largest value"},
      {"-9223372036854775808", kMin, "the smallest value"},
      {"9223372036854775808", std::nullopt, "one past the range must not wrap"},
      {"99999999999999999999", std::nullopt, "far past the range"},
      {"", std::nullopt, "empty"},
      {"+", std::nullopt, "a sign alone"},
      {"-", std::nullopt, "a minus alone"},
      {"+-5", std::nullopt, "two signs"},
      {"--5", std::nullopt, "two minus signs"},
      {" 5", std::nullopt, "a leading blank"},
      {"5 ", std::nullopt, "a trailing blank"},
      {"1.0", std::nullopt, "a fraction"},
      {"1e3", std::nullopt, "an exponent"},
      {"0x10", std::nullopt, "hexadecimal"},
      {"１２", std::nullopt, "full-width digits"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the message names the row that
  // failed.
  for (const Case &c : cases)
    EXPECT_EQ(data::ParseInteger(c.text), c.expected) << c.why << ": \"" << c.text << '"';
}

TEST(TextHelpers, TrimAndLowerTouchOnlyAscii) {
  // U+3000 (the ideographic space) is content; control characters and blanks are not.
  EXPECT_EQ(data::Trim(" \t\r\n名\x01"), "名");
  // In UTF-8 this space is the bytes E3 80 80, which are negative where char is signed, so a plain
  // comparison with ' ' would strip them.
  EXPECT_EQ(data::Trim("\u3000名\u3000"), "\u3000名\u3000");
  EXPECT_EQ(data::Trim(" \t "), "");
  // Ä keeps its two bytes, C3 84, while the ASCII capitals D, I, S, Q and L are lowered.
  EXPECT_EQ(data::LowerAscii("DriverID=SQLite;Ä"), "driverid=sqlite;Ä");
}

} // namespace
