/*
 * Runs the query page's three filters against seven fixed records, checking which keys the grid
 * then holds or which refusal text comes back. The fixture fills the table and opens the page;
 * each test then writes the fields, sends the button click and reads the form's query object, so
 * the keys are those of the latest click. The cases of a table share one form and one set of
 * records.
 */
#include "FormFixture.h"

#include <string>
#include <vector>

using nlohmann::json;

// The query page's search field and the ranges its initial value and purchase date filters take,
// on a register whose values are chosen so that a wrong reading finds a different set of records.
class QuerySearch : public FormFixture {
protected:
  // The base set-up comes first because the database and the form are taken from it.
  void SetUp() override {
    FormFixture::SetUp();
    // Amounts are stored as text, so '5000' and '5000.0' tell a text match from a numeric one. Row
    // 7 writes its year last, so the year and month filters must pass it by. 'a_b' beside 'axb'
    // shows whether an underscore acts as a wildcard.
    db().exec(R"(INSERT INTO MainTable VALUES
      (1, '电脑', 'ThinkPad X1', '2020-01-05', '联想', '5000', '在用', '财务部', '三楼'),
      (2, '打印机', 'HP_100', '2021-03', '惠普', '5000.0', '维修', '技术部', '50%折扣'),
      (3, '电脑', 'T14', '2021/3/15', 'O''Brien', '800', '在用', '技术部', 'C:\temp'),
      (4, '电脑', 'X', '2021年6月', '其他', '1200.5', '维修', '财务部', '100% 新'),
      (5, '电脑', 'Y', '2022', '戴尔', '未知', '在用', '财务部', 'a_b'),
      (6, '电脑', 'Z', '2021-12-31', '戴尔', '', '在用', '财务部', 'axb'),
      (7, '电脑', 'W', '03/05/2021', '戴尔', '4800', '在用', '财务部', NULL))");
    form().Image1Click(form().Image1);
  }

  // Writes all three fields on every call, empty ones included, so no filter is left over from the
  // case before.
  json query(const std::string &date, const std::string &value, const std::string &search) {
    form().UniEdit8->setText(date);
    form().uniEdit10->setText(value);
    form().SearchEdit->setText(search);
    return send({{"event", {{"type", "click"}, {"control", "UniButton2"}}}});
  }

  // Keeps the order of the rows, so the expected lists below fix the order as well as the set.
  std::vector<int> gridKeys() {
    std::vector<int> keys;
    for (int row = 0; row < form().FDQuery1.recordCount(); ++row)
      keys.push_back(std::stoi(std::string(form().FDQuery1.cell(row, 0))));
    return keys;
  }
};

TEST_F(QuerySearch, RangesAndSearchFindTheirRecords) {
  const struct {
    const char *what, *date, *value, *search;
    // Take "-1-900": the first minus is a sign and the second separates the ends, so -1 to 900
    // finds only 800 in row 3. Reading '未知' or '' as 0 would add rows 5 and 6.
    std::vector<int> keys;
  } cases[] = {
      // Initial value: one number keeps comparing as the engine compares it with the stored text.
      {"a plain number is an exact match", "", "5000", "", {1}},
      {"'=' compares as numbers", "", "=5000", "", {1, 2}},
      {"greater than; words and blanks are no numbers", "", ">4800", "", {1, 2}},
      {"at least", "", ">=4800", "", {1, 2, 7}},
      {"at most; '未知' and '' are not 0", "", "<=1000", "", {3}},
      {"less than a real", "", "<1200.5", "", {3}},
      {"range, both ends in", "", "1000-5000", "", {1, 2, 4, 7}},
      {"range with blanks and full-width sign", "", " 800 ～ 1200.5 ", "", {3, 4}},
      {"range from a negative number", "", "-1-900", "", {3}},
      {"full-width comparison", "", "＞4800", "", {1, 2}},
      // Purchase date: years and months of dates written year first, whatever the separator.
      {"a year", "2021", "", "", {2, 3, 4, 6}},
      {"a month with a dash", "2021-03", "", "", {2, 3}},
      {"a month with a slash and one digit", "2021/3", "", "", {2, 3}},
      {"months from one to another", "2021-01..2021-06", "", "", {2, 3, 4}},
      {"years from one to another", "2020..2021", "", "", {1, 2, 3, 4, 6}},
      {"a month to a year", "2021-06..2022", "", "", {4, 5, 6}},
      {"other text is still contained", "-0", "", "", {1, 2}},
      {"a whole day is other text", "2021-12-31", "", "", {6}},
      // Search: any column, literally, ASCII case ignored, combined with the filters.
      {"search in a text column, any case", "", "", "thinkpad", {1}},
      {"search finds the key and the value", "", "", "5000", {1, 2}},
      {"percent is literal", "", "", "%", {2, 4}},
      {"underscore is literal", "", "", "_", {2, 5}},
      {"quote is literal", "", "", "'", {3}},
      {"backslash is literal", "", "", "\\", {3}},
      {"blanks only add no condition", "", "", "   ", {1, 2, 3, 4, 5, 6, 7}},
      {"search and filters must all hold", "2021", ">=1000", "财务", {4}},
      {"search and range meet no record", "", "<=1000", "戴尔", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    json main = query(c.date, c.value, c.search);
    // Not fatal, so one failing case still lets the others run.
    EXPECT_FALSE(main.contains("error")) << main.dump();
    EXPECT_EQ(gridKeys(), c.keys);
  }
}

TEST_F(QuerySearch, MalformedRangesAreRefusedWithAMessageAndRunNothing) {
  const struct {
    const char *date, *value, *says;
  } cases[] = {
      {"", "5000-1000", "下限大于上限"},
      {"", ">", "不是数字"},
      {"", "<=abc", "不是数字"},
      {"", "1-2-3", "不是数字"},
      {"2021-13", "", "不在 1 到 12 之间"},
      {"2021-00", "", "不在 1 到 12 之间"},
      {"..", "", "不是日期范围"},
      {"2021..x", "", "不是日期范围"},
      {"2021-06..2021-01", "", "起点晚于终点"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.date) + c.value);
    // Fills the grid with all seven rows first; otherwise the inactive query checked at the end
    // could be left from the previous case.
    query("", "", "");
    ASSERT_EQ(gridKeys().size(), 7u);
    json main = query(c.date, c.value, "");
    // Fatal, because the next line reads inside the error.
    ASSERT_TRUE(main.contains("error"));
    const std::string text = main["error"]["text"].get<std::string>();
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    // Each case fills only one of the two fields, so joining them gives the refused input, which
    // the message must quote.
    EXPECT_NE(text.find(std::string(c.date) + c.value), std::string::npos) << text;
    // As a failed select: no rows.
    EXPECT_FALSE(form().FDQuery1.active());
  }
}

TEST_F(QuerySearch, ClearAndEntryEmptyTheSearchField) {
  query("", "", "戴尔");
  // The outer parentheses keep the macro from splitting the list at its commas.
  EXPECT_EQ(gridKeys(), (std::vector<int>{5, 6, 7}));
  send({{"event", {{"type", "click"}, {"control", "aButton"}}}});
  EXPECT_EQ(form().SearchEdit->text(), "");
  // The click above has already emptied the field, so it needs text again to show that entering
  // the page clears it too.
  form().SearchEdit->setText("x");
  form().Image1Click(form().Image1);
  EXPECT_EQ(form().SearchEdit->text(), "");
}
