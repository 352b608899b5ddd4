#include "data/Statements.h"

#include "data/Connection.h"
#include "data/Schema.h"

#include <cstring>

namespace data::sql {

namespace {

constexpr const char *kMainColumns =
    "UUID, 设备类型, 设备型号, 购入日期, 购入厂家, 购入初值, 设备状态, 所属部门, 备注";

// Dictionaries reach the builders as plain structs; only the three known ones may put identifiers
// into a statement.
const Dictionary &known(const Dictionary &dictionary) {
  for (const Dictionary *candidate : {&kTypes, &kStates, &kOrgs})
    if (std::strcmp(candidate->table, dictionary.table) == 0 &&
        std::strcmp(candidate->nameColumn, dictionary.nameColumn) == 0 &&
        std::strcmp(candidate->mainColumn, dictionary.mainColumn) == 0)
      return *candidate;
  throw Error(std::string("dictionary not allowed: ") + dictionary.table);
}

const schema::Table &allowed(std::string_view table) {
  const schema::Table *found = schema::find(table);
  if (!found)
    throw Error("table not allowed: " + std::string(table));
  return *found;
}

std::string contains(const std::string &text) {
  return "%" + text + "%";
}

// A LIKE pattern that finds the text itself anywhere: its wildcards and the escape character lose
// their meaning (used with ESCAPE '\').
std::string containsLiterally(const std::string &text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

// Stored values are texts as typed. A value reads as a number only if it holds a digit and nothing
// but what a decimal number is written with, so "未知" or "" never count as 0 in a range.
constexpr const char *kValueIsNumber =
    "购入初值 GLOB '*[0-9]*' AND NOT trim(购入初值) GLOB '*[^-+.0-9eE]*'";

// The month of a purchase date written year first ("2021-03-05", "2021/3", "2021.03",
// "2021年3月", "2021"): year * 100 + month, month 0 when the date gives the year alone.
constexpr const char *kDateIsYearFirst =
    "购入日期 GLOB '[0-9][0-9][0-9][0-9]*' AND NOT substr(购入日期, 5, 1) GLOB '[0-9]'";
constexpr const char *kDateMonth =
    "substr(购入日期, 1, 4) * 100 + CASE WHEN substr(购入日期, 5, 1) IN ('-', '/', '.', '年') "
    "THEN CAST(substr(购入日期, 6, 2) AS INTEGER) ELSE 0 END";

} // namespace

Statement selectEquipment(const MainFilter &filter) {
  Statement statement;
  std::string where;
  auto add = [&](const std::string &condition, std::vector<Param> params) {
    where += where.empty() ? " WHERE " : " AND ";
    where += condition;
    for (Param &param : params)
      statement.params.push_back(std::move(param));
  };
  if (filter.type)
    add("设备类型 = ?", {*filter.type});
  if (filter.model)
    add("设备型号 LIKE ?", {contains(*filter.model)});
  if (filter.dateRange)
    add(std::string("(") + kDateIsYearFirst + " AND " + kDateMonth + " BETWEEN ? AND ?)",
        {std::int64_t{filter.dateRange->from}, std::int64_t{filter.dateRange->to}});
  else if (filter.date)
    add("购入日期 LIKE ?", {contains(*filter.date)});
  if (filter.supplier)
    add("购入厂家 LIKE ?", {contains(*filter.supplier)});
  if (filter.valueRange) {
    const NumberRange &range = *filter.valueRange;
    std::string condition = std::string("(") + kValueIsNumber;
    std::vector<Param> bounds;
    if (range.low) {
      condition += range.lowInclusive ? " AND CAST(购入初值 AS REAL) >= ?"
                                      : " AND CAST(购入初值 AS REAL) > ?";
      bounds.emplace_back(*range.low);
    }
    if (range.high) {
      condition += range.highInclusive ? " AND CAST(购入初值 AS REAL) <= ?"
                                       : " AND CAST(购入初值 AS REAL) < ?";
      bounds.emplace_back(*range.high);
    }
    add(condition + ")", std::move(bounds));
  } else if (filter.value) {
    add("购入初值 = ?", {*filter.value});
  }
  if (filter.state)
    add("设备状态 = ?", {*filter.state});
  if (filter.org)
    add("所属部门 = ?", {*filter.org});
  if (filter.remark)
    add("备注 LIKE ?", {contains(*filter.remark)});
  if (filter.search) {
    // One pattern for every column; UUID is compared by its decimal text.
    std::string condition;
    std::vector<Param> patterns;
    for (const char *column : {"UUID", "设备类型", "设备型号", "购入日期", "购入厂家", "购入初值",
                               "设备状态", "所属部门", "备注"}) {
      condition += condition.empty() ? "(" : " OR ";
      condition += std::string(column) + " LIKE ? ESCAPE '\\'";
      patterns.emplace_back(containsLiterally(*filter.search));
    }
    add(condition + ")", std::move(patterns));
  }
  statement.text =
      std::string("SELECT ") + kMainColumns + " FROM MainTable" + where + " ORDER BY UUID ASC";
  return statement;
}

Statement insertEquipment(const std::array<std::string, 8> &values) {
  Statement statement;
  statement.text = "INSERT INTO MainTable (设备类型, 设备型号, 购入日期, 购入厂家, 购入初值, "
                   "设备状态, 所属部门, 备注) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
  statement.params.assign(values.begin(), values.end());
  return statement;
}

Statement inUse(const Dictionary &dictionary, const std::string &name) {
  const Dictionary &d = known(dictionary);
  return {std::string("SELECT DISTINCT ") + d.mainColumn + " FROM MainTable WHERE " + d.mainColumn +
              " = ?",
          {name}};
}

Statement findEntry(const Dictionary &dictionary, const std::string &name) {
  const Dictionary &d = known(dictionary);
  // The organisation list has always been read key first; the other two name first.
  const std::string columns =
      &d == &kOrgs ? std::string("ID, ") + d.nameColumn : std::string(d.nameColumn) + ", ID";
  return {"SELECT " + columns + " FROM " + d.table + " WHERE " + d.nameColumn + " = ?", {name}};
}

Statement insertEntry(const Dictionary &dictionary, const std::string &name) {
  const Dictionary &d = known(dictionary);
  return {std::string("INSERT INTO ") + d.table + " (" + d.nameColumn + ") VALUES (?)", {name}};
}

Statement deleteAll(std::string_view table) {
  return {std::string("DELETE FROM ") + allowed(table).name, {}};
}

Statement insertRow(std::string_view table, std::vector<std::string> values) {
  const schema::Table &t = allowed(table);
  const std::size_t columns = t.columns.size();
  if (values.size() != columns)
    throw Error("the line has " + std::to_string(values.size()) + " fields but table " + t.name +
                " has " + std::to_string(columns) + " columns");
  Statement statement;
  statement.text = std::string("INSERT INTO ") + t.name + " VALUES (";
  for (std::size_t i = 0; i < columns; ++i)
    statement.text += i == 0 ? "?" : ", ?";
  statement.text += ")";
  statement.params.reserve(columns);
  for (std::string &value : values)
    statement.params.emplace_back(std::move(value));
  return statement;
}

} // namespace data::sql
