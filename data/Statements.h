#pragma once

#include "data/Values.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Every statement the form runs. The fixed texts take no values; the builders bind every value that
// comes from a user, a dictionary or a file.
namespace data::sql {

inline constexpr const char *A1 = "SELECT ItemName,ID FROM ZD_Item ORDER BY ID;";
inline constexpr const char *A2 = "SELECT State,ID FROM ZD_State ORDER BY ID;";
inline constexpr const char *A3 = "SELECT Organize,ID FROM ZD_Org ORDER BY ID;";
inline constexpr const char *A4 = "SELECT MainTable.UUID , 设备类型, 设备型号, "
                                  "购入日期,购入厂家,购入初值,设备状态, 所属部门 ,备注 "
                                  "FROM   MainTable  where 1<>1  order by MainTable.UUID asc ; ";
inline constexpr const char *A5 = "SELECT MainTable.UUID , 设备类型, 设备型号, "
                                  "购入日期,购入厂家,购入初值,设备状态, 所属部门 ,备注 "
                                  "FROM   MainTable   where 1<>1 ; ";
inline constexpr const char *A6 = "SELECT MainTable.UUID , 设备类型, 设备型号, "
                                  "购入日期,购入厂家,购入初值,设备状态, 所属部门 ,备注 "
                                  "FROM   MainTable   order by MainTable.UUID asc ; ";
inline constexpr const char *A7 = "SELECT MainTable.UUID , 设备类型, 设备型号, "
                                  "购入日期,购入厂家,购入初值,设备状态, 所属部门 ,备注  "
                                  "FROM   MainTable  ;";
inline constexpr const char *A8 = "SELECT  id,ItemName FROM ZD_Item;";
inline constexpr const char *A9 = "SELECT  ID,State FROM ZD_State;";
inline constexpr const char *A10 = "SELECT  ID,State FROM ZD_State ;";
inline constexpr const char *A11 = "SELECT ID ,Organize FROM ZD_Org;";
inline constexpr const char *A12 = "SELECT ID ,Organize FROM ZD_Org ;";

struct Statement {
  std::string text;
  std::vector<Param> params;
};

// One dictionary: its table, its name column and the MainTable column whose values are its names.
struct Dictionary {
  const char *table;
  const char *nameColumn;
  const char *mainColumn;
};
inline constexpr Dictionary kTypes{"ZD_Item", "ItemName", "设备类型"};
inline constexpr Dictionary kStates{"ZD_State", "State", "设备状态"};
inline constexpr Dictionary kOrgs{"ZD_Org", "Organize", "所属部门"};

// Initial values between two bounds, each inclusive or not, compared as numbers; a missing bound
// does not limit.
struct NumberRange {
  std::optional<double> low, high;
  bool lowInclusive = true, highInclusive = true;
};

// Purchase dates from one month to another, inclusive, each as year * 100 + month; a month of 0
// stands for a date that gives its year alone (so a whole year runs from yyyy00 to yyyy12).
struct MonthRange {
  int from = 0, to = 0;
};

// The filters of the query page, each present only when it adds a condition. Texts are the values
// to compare (already trimmed where the page trims); the initial value is the parsed number.
// valueRange and dateRange stand in for value and date when the user asked for a range; search is
// a text that some column must contain, taken literally.
struct MainFilter {
  std::optional<std::string> type{};
  std::optional<std::string> model{};
  std::optional<std::string> date{};
  std::optional<std::string> supplier{};
  std::optional<Param> value{}; // std::int64_t or double
  std::optional<std::string> state{};
  std::optional<std::string> org{};
  std::optional<std::string> remark{};
  std::optional<NumberRange> valueRange{};
  std::optional<MonthRange> dateRange{};
  std::optional<std::string> search{};
};

// B1: the nine columns of MainTable meeting every filter, by ascending UUID.
Statement selectEquipment(const MainFilter &filter);
// B2: one equipment record; values in MainTable's order without UUID, each bound as text.
Statement insertEquipment(const std::array<std::string, 8> &values);
// B3: in-use check of a dictionary name (distinct values of the dictionary's MainTable column).
Statement inUse(const Dictionary &dictionary, const std::string &name);
// B4: entries of a dictionary with this name.
Statement findEntry(const Dictionary &dictionary, const std::string &name);
// B5: a new dictionary entry, key left to the database.
Statement insertEntry(const Dictionary &dictionary, const std::string &name);
// B6 and B7 take a table from the allowed four only; anything else throws data::Error.
Statement deleteAll(std::string_view table);
// B7: one row of the table without naming columns; values in the table's column order, key first.
// The statement's text depends only on the table, so one prepared statement serves a whole import.
Statement insertRow(std::string_view table, std::vector<std::string> values);

} // namespace data::sql
