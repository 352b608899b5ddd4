#include "FormFixture.h"

#include <string>
#include <vector>

using nlohmann::json;

// "批量修改…": one field of every selected record set in one write, as the browser asks for it.
class BulkChange : public FormFixture {
protected:
  void SetUp() override {
    FormFixture::SetUp();
    seedDictionaries({"电脑", "打印机"}, {"在用", "维修"}, {"财务部", "技术部"});
    db().exec(R"(INSERT INTO MainTable VALUES
      (1, '电脑', 'A', '2020', '联想', '100', '在用', '财务部', ''),
      (2, '电脑', 'B', '2021', '联想', '200', '在用', '财务部', ''),
      (3, '打印机', 'C', '2022', '惠普', '300', '维修', '财务部', ''))");
    form().Image1Click(form().Image1);
    send({{"event", {{"type", "click"}, {"control", "UniButton2"}}}});
  }

  json change(const std::vector<std::string> &selected, int col, const std::string &value) {
    return send({{"values", {{"UniDBGrid1", {{"selected", selected}}}}},
                 {"event",
                  {{"type", "bulkChange"}, {"control", "UniDBGrid1"}, {"col", col}, {"value", value}}}});
  }

  std::string stored(const char *column) {
    std::string all;
    SQLite::Statement select(db(), std::string("SELECT ") + column + " FROM MainTable ORDER BY UUID");
    while (select.executeStep())
      all += select.getColumn(0).getString() + "|";
    return all;
  }
};

TEST_F(BulkChange, SetsTheFieldOfTheSelectedRecordsAndTellsTheGrid) {
  json main = change({"1", "3"}, 7, "技术部");
  ASSERT_FALSE(main.contains("error")) << main.dump();
  EXPECT_EQ(stored("所属部门"), "技术部|财务部|技术部|");
  // The result shows it too (an export made now holds it), and the browser is told, not sent rows.
  EXPECT_EQ(form().FDQuery1.cell(0, 7), "技术部");
  EXPECT_EQ(form().FDQuery1.cell(1, 7), "财务部");
  bool told = false;
  for (const json &c : main["changes"])
    if (c["name"] == "UniDBGrid1" && c["props"].contains("patch")) {
      EXPECT_EQ(c["props"]["patch"]["col"], 7);
      EXPECT_EQ(c["props"]["patch"]["value"], "技术部");
      told = true;
    }
  EXPECT_TRUE(told) << main.dump();

  // A free-text field takes any text, quotes and all.
  ASSERT_FALSE(change({"2"}, 8, "it's \"old\", 50%").contains("error"));
  EXPECT_EQ(stored("备注"), "|it's \"old\", 50%||");
}

TEST_F(BulkChange, RefusesWhatItMustNotWriteAndWritesNothing) {
  const std::string before = stored("设备类型") + stored("设备状态") + stored("所属部门") + stored("UUID");
  const struct {
    std::vector<std::string> selected;
    int col;
    const char *value;
    bool error;
  } cases[] = {
      {{"1", "2"}, 1, "电", true},      // a part of a type name is not a type
      {{"1", "2"}, 6, "报废", true},    // a state the dictionary does not have
      {{"1", "2"}, 7, "技术部 ", true}, // names compare whole, blanks included
      {{"1"}, 0, "9", true},           // the key is never changed
      {{"1"}, 9, "x", true},           // no such column
      {{}, 7, "技术部", false},         // nothing selected: nothing to do
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.col) + c.value);
    json main = change(c.selected, c.col, c.value);
    EXPECT_EQ(main.contains("error"), c.error) << main.dump();
  }
  EXPECT_EQ(stored("设备类型") + stored("设备状态") + stored("所属部门") + stored("UUID"), before);
  json refused = change({"1"}, 6, "报废");
  EXPECT_NE(refused["error"]["text"].get<std::string>().find("不是设备状态字典里的名称"), std::string::npos);
}
