#include "ui/QueryFilters.h"

#include "data/Text.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace ui {

namespace {

constexpr const char *kValueForms = "请填一个数 (如 5000)、比较 (如 >4800、<=1000) 或范围 (如 1000-5000)";
constexpr const char *kDateForms =
    "年份、月份或范围请写成 2021、2021-03、2021/03 或 2021-01..2021-06";

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::optional<double> asDouble(std::string_view text) {
  const std::optional<data::Param> number = ParseSqlNumber(data::Trim(text));
  if (!number)
    return std::nullopt;
  if (const auto *integer = std::get_if<std::int64_t>(&*number))
    return static_cast<double>(*integer);
  return std::get<double>(*number);
}

// "a-b" and its spellings: the separator is the first one after the first character (so "-5-10"
// and "1e-3-2" split where they should), with a number on either side.
std::optional<std::pair<double, double>> splitRange(std::string_view text) {
  for (std::string_view separator : {"..", "~", "～", "-"}) {
    for (std::size_t at = text.find(separator, 1); at != std::string_view::npos;
         at = text.find(separator, at + 1)) {
      if (separator == "-" && (text[at - 1] == 'e' || text[at - 1] == 'E'))
        continue;
      std::optional<double> low = asDouble(text.substr(0, at));
      std::optional<double> high = asDouble(text.substr(at + separator.size()));
      if (low && high)
        return std::pair{*low, *high};
    }
  }
  return std::nullopt;
}

// A year, or a year and a month: "2021", "2021-03", "2021/3", "2021.03". The month is checked by
// the caller; -1 stands for "no month given".
struct YearMonth {
  int year = 0, month = -1;
};
std::optional<YearMonth> readYearMonth(std::string_view text) {
  auto digitsAt = [&](std::size_t from, std::size_t count) {
    if (from + count > text.size())
      return false;
    for (std::size_t i = from; i < from + count; ++i)
      if (text[i] < '0' || text[i] > '9')
        return false;
    return true;
  };
  if (!digitsAt(0, 4))
    return std::nullopt;
  YearMonth result{std::atoi(std::string(text.substr(0, 4)).c_str())};
  if (text.size() == 4)
    return result;
  const char separator = text[4];
  if (separator != '-' && separator != '/' && separator != '.')
    return std::nullopt;
  const std::size_t monthDigits = text.size() - 5;
  if ((monthDigits != 1 && monthDigits != 2) || !digitsAt(5, monthDigits))
    return std::nullopt;
  result.month = std::atoi(std::string(text.substr(5)).c_str());
  return result;
}

} // namespace

// The database reads an integer too large for 64 bits as a real; so does this.
std::optional<data::Param> ParseSqlNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    ++i;
  auto digits = [&] {
    std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i;
    return i - from;
  };
  std::size_t whole = digits(), fraction = 0;
  bool isReal = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
    isReal = true;
  }
  if (whole + fraction == 0)
    return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      ++i;
    if (digits() == 0)
      return std::nullopt;
    isReal = true;
  }
  if (i != text.size())
    return std::nullopt;

  if (!isReal)
    if (std::optional<std::int64_t> value = data::ParseInteger(text))
      return *value;
  // strtod for the reals: it also gives infinity or zero where the exponent is out of range, as
  // the database does. The server never changes the C locale, so '.' is the decimal point.
  return std::strtod(std::string(text).c_str(), nullptr);
}

std::variant<data::Param, data::sql::NumberRange> ParseValueFilter(std::string_view text) {
  if (std::optional<data::Param> number = ParseSqlNumber(text))
    return *number;

  // Longest operators first; the full-width and mathematical signs are what a Chinese input method
  // types.
  const struct {
    std::string_view sign;
    bool low, inclusive;
  } comparisons[] = {{">=", true, true}, {"≥", true, true},   {"＞＝", true, true},
                     {"<=", false, true}, {"≤", false, true}, {"＜＝", false, true},
                     {">", true, false},  {"＞", true, false}, {"<", false, false},
                     {"＜", false, false}, {"=", true, true},   {"＝", true, true}};
  for (const auto &c : comparisons) {
    if (!startsWith(text, c.sign))
      continue;
    std::optional<double> bound = asDouble(text.substr(c.sign.size()));
    if (!bound)
      break;
    data::sql::NumberRange range;
    if (c.sign == "=" || c.sign == "＝") {
      range.low = range.high = *bound;
    } else if (c.low) {
      range.low = *bound;
      range.lowInclusive = c.inclusive;
    } else {
      range.high = *bound;
      range.highInclusive = c.inclusive;
    }
    return range;
  }

  if (std::optional<std::pair<double, double>> bounds = splitRange(text)) {
    if (bounds->first > bounds->second)
      throw FilterError("购入初值 " + quoted(text) + " 的下限大于上限：请把小的数写在前面，如 1000-5000");
    return data::sql::NumberRange{bounds->first, bounds->second, true, true};
  }
  throw FilterError("购入初值 " + quoted(text) + " 不是数字，也不是比较或范围：" + kValueForms);
}

std::variant<std::string, data::sql::MonthRange> ParseDateFilter(std::string_view text) {
  auto month = [&](const YearMonth &ym, bool end) {
    if (ym.month == 0 || ym.month > 12)
      throw FilterError("购入日期 " + quoted(text) + " 的月份 " + std::to_string(ym.month) +
                        " 不在 1 到 12 之间");
    return ym.year * 100 + (ym.month > 0 ? ym.month : end ? 12 : 0);
  };

  const std::size_t dots = text.find("..");
  if (dots == std::string_view::npos) {
    std::optional<YearMonth> ym = readYearMonth(text);
    if (!ym)
      return std::string(text); // any other text: the date contains it
    return data::sql::MonthRange{month(*ym, false), month(*ym, true)};
  }

  std::optional<YearMonth> from = readYearMonth(data::Trim(text.substr(0, dots)));
  std::optional<YearMonth> to = readYearMonth(data::Trim(text.substr(dots + 2)));
  if (!from || !to)
    throw FilterError("购入日期 " + quoted(text) + " 不是日期范围：" + kDateForms);
  data::sql::MonthRange range{month(*from, false), month(*to, true)};
  if (range.from > range.to)
    throw FilterError("购入日期 " + quoted(text) + " 的起点晚于终点：请把早的写在前面，如 2021-01..2021-06");
  return range;
}

} // namespace ui
