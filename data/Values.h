#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace data {

// A value bound to a statement parameter. Texts from users are always bound, never spliced into
// SQL.
using Param = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// A column of a select's result.
struct Field {
  std::string name;   // the column name as the select reports it (what grids show as the title)
  std::string table;  // the table the column comes from, empty for an expression
  std::string origin; // the column's name in that table
  int index = 0;
};

} // namespace data
