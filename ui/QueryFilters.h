#pragma once

#include "data/Statements.h"

#include <stdexcept>
#include <string_view>
#include <variant>

// How the query page reads what users type into its initial value and purchase date filters.
namespace ui {

// A filter text that asks for a range but cannot be one; what() is the message the user sees.
class FilterError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The text as SQL reads a numeric literal, with an optional sign: digits make an integer, a decimal
// point or an exponent make a real. Anything else (hex, spaces inside, expressions) is none.
std::optional<data::Param> ParseSqlNumber(std::string_view text);

// The initial value filter (trimmed, not empty): one number keeps its written meaning (equal to
// that number, as the database compares it); a comparison (">4800", "<=1000", "=5000") or a range
// ("1000-5000", "1000~5000", "1000..5000") compares the stored values as numbers. Throws
// FilterError for anything else, naming the text.
std::variant<data::Param, data::sql::NumberRange> ParseValueFilter(std::string_view text);

// The purchase date filter (trimmed, not empty): a year ("2021"), a month ("2021-03", "2021/3",
// "2021.03") or a range of them ("2021-01..2021-06", "2020..2021") finds the dates in it; any other
// text stays a text the date contains. Throws FilterError for a month outside 1-12, a range with a
// side that is neither, or one that ends before it begins.
std::variant<std::string, data::sql::MonthRange> ParseDateFilter(std::string_view text);

} // namespace ui
