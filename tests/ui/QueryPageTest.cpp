#include "FormFixture.h"

#include <functional>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// The register as a stored row: key and the eight value columns in table order.
using Record = std::vector<std::string>;

} // namespace

// The query page on a small register. The records are chosen so that each filter rule has a
// record that only the correct rule finds (or only a wrong rule would find).
class QueryPage : public FormFixture {
protected:
  void SetUp() override {
    FormFixture::SetUp();
    seedDictionaries({"电脑", "打印机", "电", " <所有> "}, {"在用", "维修"},
                     {"财务部", "财务部二科", "技术部"});
    // Inserted out of key order: listings must still come in key order.
    add(3, {"电脑", "thinkpad t14", "2022", "O'Brien", "800", "在用", "技术部", "  "});
    add(1, {"电脑", "ThinkPad X1", "2020-01-05", "联想", "5000", "在用", "财务部", "a_b"});
    add(2, {"打印机", "HP_100", "2021-03", "惠普", "5000.0", "维修", "财务部二科", "50%折扣"});
    add(4, {" <所有> ", "axb", "2023", "其他", "1000.0", "维修", "技术部", "aXb"});
  }

  void add(int key, const std::vector<std::string> &values) {
    SQLite::Statement insert(db(), "INSERT INTO MainTable VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, key);
    for (int i = 0; i < 8; ++i)
      insert.bind(i + 2, values[static_cast<std::size_t>(i)]);
    insert.exec();
  }

  Record stored(int key) {
    SQLite::Statement select(db(), "SELECT * FROM MainTable WHERE UUID = ?");
    select.bind(1, key);
    Record record;
    if (select.executeStep())
      for (int i = 0; i < 9; ++i)
        record.push_back(select.getColumn(i).getString());
    return record;
  }

  std::vector<std::string> storedKeys() {
    std::vector<std::string> keys;
    SQLite::Statement select(db(), "SELECT UUID FROM MainTable ORDER BY UUID");
    while (select.executeStep())
      keys.push_back(select.getColumn(0).getString());
    return keys;
  }

  // The keys of the rows the grid holds, in grid order.
  std::vector<std::string> gridKeys() {
    std::vector<std::string> keys;
    for (int row = 0; row < form().FDQuery1.recordCount(); ++row)
      keys.emplace_back(form().FDQuery1.cell(row, 0));
    return keys;
  }

  void enterPage() { form().Image1Click(form().Image1); }

  static int indexOf(const web::ComboBox &list, const std::string &text) {
    for (std::size_t i = 0; i < list.items().size(); ++i)
      if (list.items()[i].text == text)
        return static_cast<int>(i);
    ADD_FAILURE() << "no item " << text << " in " << list.name();
    return -1;
  }

  // Runs "查询" as the browser does and returns the answer's main part.
  json query() { return send({{"event", {{"type", "click"}, {"control", "UniButton2"}}}}); }

  json rightClick(const std::vector<std::string> &selected, int x = 40, int y = 30) {
    return send({{"values", {{"UniDBGrid1", {{"selected", selected}}}}},
                 {"event",
                  {{"type", "cellContextClick"},
                   {"control", "UniDBGrid1"},
                   {"key", "2"},
                   {"col", 3},
                   {"x", x},
                   {"y", y}}}});
  }

  // Selects rows, right-clicks, clicks "删除" and returns the confirmation's dialog id.
  int askToDelete(const std::vector<std::string> &selected) {
    rightClick(selected);
    json main = send({{"event", {{"type", "click"}, {"control", "N4"}}}});
    EXPECT_EQ(main["dialogs"].size(), 1u);
    return main["dialogs"][0]["id"].get<int>();
  }
};

TEST_F(QueryPage, EntryShowsTheNineColumnsNoRowsAndResetFilters) {
  form().uniEdit10->setText("12");
  enterPage();

  auto &f = form();
  EXPECT_EQ(f.caption(), "查改查改");
  EXPECT_EQ(f.UniPageControl1->activePage(), f.UniTabSheet1);
  ASSERT_EQ(f.UniDBGrid1->columnCount(), 9);
  EXPECT_EQ(f.FDQuery1.recordCount(), 0);
  const char *titles[] = {"UUID",     "设备类型", "设备型号", "购入日期", "购入厂家",
                          "购入初值", "设备状态", "所属部门", "备注"};
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(f.UniDBGrid1->column(i).title, titles[i]);

  // Filter lists: "<所有>" first and selected, then the names with their keys.
  for (web::ComboBox *list : {f.UniComboBox4, f.UniComboBox5, f.UniComboBox6}) {
    EXPECT_EQ(list->itemIndex(), 0) << list->name();
    EXPECT_EQ(list->text(), "<所有>") << list->name();
  }
  ASSERT_EQ(f.UniComboBox5->items().size(), 3u);
  EXPECT_EQ(f.UniComboBox5->items()[2].text, "维修");
  EXPECT_EQ(f.UniComboBox5->items()[2].object, 2);
  // Editor lists: the names only.
  ASSERT_EQ(f.uniComboBox9->items().size(), 3u);
  EXPECT_EQ(f.uniComboBox9->items()[0].text, "财务部");
  for (web::Edit *edit : {f.UniEdit7, f.UniEdit8, f.UniEdit9, f.uniEdit10, f.UniEdit11})
    EXPECT_EQ(edit->text(), "") << edit->name();

  // The column setup: editors from the hidden panel, widths.
  const web::Control *editors[] = {nullptr,        f.uniComboBox7, f.UniEdit12,
                                   f.UniEdit13,    f.UniEdit14,    f.UniEdit15,
                                   f.uniComboBox8, f.uniComboBox9, f.UniEdit16};
  const int widths[] = {50, 85, 110, 80, 100, 60, 70, 110, 200};
  for (int i = 0; i < 9; ++i) {
    const web::GridColumn &c = f.UniDBGrid1->column(i);
    EXPECT_EQ(c.editor, editors[i]) << i;
    EXPECT_EQ(c.width, widths[i]) << i;
  }

  // A type added later reaches the lists only at the next entry.
  db().exec("INSERT INTO ZD_Item (ItemName) VALUES ('投影仪')");
  EXPECT_EQ(f.UniComboBox4->items().size(), 5u);
  enterPage();
  EXPECT_EQ(f.UniComboBox4->items().back().text, "投影仪");
  EXPECT_EQ(f.uniComboBox7->items().back().text, "投影仪");
}

TEST_F(QueryPage, FiltersSelectTheMatchingRecordsInKeyOrder) {
  struct Case {
    const char *what;
    std::function<void(ui::TMainForm &)> set;
    std::vector<std::string> keys;
  };
  auto pick = [](web::ComboBox *ui::TMainForm::*list, const char *name) {
    return [list, name](ui::TMainForm &f) { (f.*list)->setItemIndex(indexOf(*(f.*list), name)); };
  };
  auto type = [](web::Edit *ui::TMainForm::*edit, const char *text) {
    return [edit, text](ui::TMainForm &f) { (f.*edit)->setText(text); };
  };
  using F = ui::TMainForm;
  const Case cases[] = {
      {"no filter lists every record by key", [](F &) {}, {"1", "2", "3", "4"}},
      {"an edit of spaces adds no condition", type(&F::UniEdit7, "   "), {"1", "2", "3", "4"}},
      {"surrounding spaces are not searched; ASCII case is ignored",
       type(&F::UniEdit7, "  THINKPAD \t"),
       {"1", "3"}},
      {"underscore matches any one character", type(&F::UniEdit11, "a_b"), {"1", "4"}},
      {"percent matches any run", type(&F::UniEdit11, "50%扣"), {"2"}},
      {"a quote is an ordinary character", type(&F::UniEdit9, "O'Brien"), {"3"}},
      {"date contains", type(&F::UniEdit8, "-0"), {"1", "2"}},
      {"type compares the whole name", pick(&F::UniComboBox4, "电"), {}},
      {"type equals", pick(&F::UniComboBox4, "电脑"), {"1", "3"}},
      {"department compares the whole name", pick(&F::UniComboBox6, "财务部"), {"1"}},
      {"a dictionary name ' <所有> ' adds no condition",
       pick(&F::UniComboBox4, " <所有> "),
       {"1", "2", "3", "4"}},
      {"state equals", pick(&F::UniComboBox5, "维修"), {"2", "4"}},
      // Each pair finds fewer records than either of its filters alone.
      {"type and department must both hold",
       [&](F &f) {
         pick(&F::UniComboBox4, "电脑")(f);
         pick(&F::UniComboBox6, "技术部")(f);
       },
       {"3"}},
      {"state and department must both hold",
       [&](F &f) {
         pick(&F::UniComboBox5, "维修")(f);
         pick(&F::UniComboBox6, "技术部")(f);
       },
       {"4"}},
      {"type and state must both hold",
       [&](F &f) {
         pick(&F::UniComboBox4, "电脑")(f);
         pick(&F::UniComboBox5, "维修")(f);
       },
       {}},
      // TEXT columns: the engine compares the bound number by its text form, "5000" or "5000.0".
      {"whole number binds an integer", type(&F::uniEdit10, "5000"), {"1"}},
      {"decimal point binds a real", type(&F::uniEdit10, "5000.0"), {"2"}},
      {"exponent binds a real", type(&F::uniEdit10, "1e3"), {"4"}},
      {"signed, spaces around", type(&F::uniEdit10, " +800 "), {"3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    enterPage();
    c.set(form());
    json main = query();
    EXPECT_FALSE(main.contains("error")) << main.dump();
    EXPECT_EQ(gridKeys(), c.keys);
    EXPECT_EQ(form().UniDBGrid1->column(8).width, 200); // set up again after the query
  }
}

TEST_F(QueryPage, AnInitialValueThatIsNoNumberEndsTheQueryWithAnEmptyGrid) {
  for (const char *text : {"12abc", "0x10", "1 000", "1e", ".", "--1", "5000; DROP TABLE x"}) {
    SCOPED_TRACE(text);
    enterPage();
    query();
    ASSERT_EQ(gridKeys().size(), 4u);
    form().uniEdit10->setText(text);
    json main = query();
    ASSERT_TRUE(main.contains("error"));
    EXPECT_NE(main["error"]["text"].get<std::string>().find(text), std::string::npos);
    EXPECT_FALSE(form().FDQuery1.active());
    EXPECT_EQ(form().FDQuery1.recordCount(), 0);
  }
}

TEST_F(QueryPage, ClearEmptiesTheGridAndFiltersWithoutRedoingTheColumns) {
  enterPage();
  auto &f = form();
  f.UniComboBox4->setItemIndex(1);
  f.UniEdit7->setText("x");
  f.uniEdit10->setText("1");
  query();
  f.UniDBGrid1->column(2).width = 333; // kept, since clear does not run the column setup

  send({{"event", {{"type", "click"}, {"control", "aButton"}}}});
  EXPECT_TRUE(f.FDQuery1.active());
  EXPECT_EQ(f.FDQuery1.recordCount(), 0);
  EXPECT_EQ(f.UniComboBox4->text(), "<所有>");
  EXPECT_EQ(f.UniEdit7->text(), "");
  EXPECT_EQ(f.uniEdit10->text(), "");
  EXPECT_EQ(f.UniDBGrid1->column(2).width, 333);
}

TEST_F(QueryPage, CellEditWritesExactlyThatFieldOfThatRecord) {
  enterPage();
  query();
  const Record before1 = stored(1), before2 = stored(2);
  auto edit = [&](const char *key, int col, const char *value) {
    return send({{"event",
                  {{"type", "setCellValue"},
                   {"control", "UniDBGrid1"},
                   {"key", key},
                   {"col", col},
                   {"value", value}}}});
  };

  edit("2", 0, "99");
  EXPECT_EQ(stored(2), before2);
  EXPECT_EQ(storedKeys(), (std::vector<std::string>{"1", "2", "3", "4"}));

  json main = edit("2", 2, "HP 200");
  EXPECT_FALSE(main.contains("error")) << main.dump();
  Record expected = before2;
  expected[2] = "HP 200";
  EXPECT_EQ(stored(2), expected);
  EXPECT_EQ(stored(1), before1);
  edit("2", 6, "在用");
  EXPECT_EQ(stored(2)[6], "在用");
  // The grid keeps its rows and shows the new value without a reload.
  EXPECT_EQ(gridKeys().size(), 4u);
  EXPECT_EQ(form().FDQuery1.cell(1, 2), "HP 200");
}

// The grid's copy of a row is older than the file once another connection writes it: an edit of
// one cell must never write the row's other columns back from the grid's copy. The edit is refused
// (the row no longer holds what the page showed) and what the other connection wrote stays.
TEST_F(QueryPage, ACellEditNeverWritesBackWhatAnotherConnectionChangedInTheRow) {
  enterPage();
  query();
  db().exec("UPDATE MainTable SET 设备型号 = 'changed elsewhere', 备注 = 'also' WHERE UUID = 2");
  json main = send({{"event",
                     {{"type", "setCellValue"},
                      {"control", "UniDBGrid1"},
                      {"key", "2"},
                      {"col", 4},
                      {"value", "佳能"}}}});
  EXPECT_NE(main.dump().find("已被其他用户修改"), std::string::npos) << main.dump();
  EXPECT_EQ(stored(2), (Record{"2", "打印机", "changed elsewhere", "2021-03", "惠普", "5000.0", "维修",
                               "财务部二科", "also"}));
}

TEST_F(QueryPage, AFailedCellWriteIsReportedAndTheGridShowsTheStoredValueAgain) {
  db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON MainTable "
            "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END");
  enterPage();
  query();
  std::string answer = form().handle(json{{"values", {{"UniDBGrid1", {{"selected", {"1", "3"}}}}}},
                                          {"event",
                                           {{"type", "setCellValue"},
                                            {"control", "UniDBGrid1"},
                                            {"key", "1"},
                                            {"col", 2},
                                            {"value", "changed"}}}});
  json parsed = json::parse(answer);
  ASSERT_TRUE(parsed["main"].contains("error"));
  EXPECT_NE(parsed["main"]["error"]["text"].get<std::string>().find("refused by trigger"),
            std::string::npos);
  EXPECT_EQ(stored(1)[2], "ThinkPad X1");
  EXPECT_EQ(form().FDQuery1.cell(0, 2), "ThinkPad X1");
  EXPECT_FALSE(form().FDQuery1.editing());
  // The rows go out again, so the browser drops the value that was not stored; the selection and
  // the browser's view stay, since the delete that follows relies on them.
  EXPECT_EQ(parsed["rows"]["UniDBGrid1"]["keepView"], true);
  EXPECT_EQ(parsed["rows"]["UniDBGrid1"]["rows"].size(), 4u);
  EXPECT_EQ(form().UniDBGrid1->selectedRows(), (std::vector<int>{0, 2}));
  EXPECT_EQ(parsed["main"].dump().find("\"selected\""), std::string::npos);
}

TEST_F(QueryPage, RightClickCountsTheSelectionAndOpensTheMenuAtThePointer) {
  enterPage();
  query();
  json main = rightClick({"1", "3"}, 120, 45);
  EXPECT_EQ(form().N4->caption(), "删除  2  项?");
  EXPECT_EQ(main["popup"],
            (json{{"menu", "UniPopupMenu1"}, {"x", 120}, {"y", 45}, {"relativeTo", "UniDBGrid1"}}));
  // The right-click itself selects nothing.
  EXPECT_EQ(form().UniDBGrid1->selectedRows(), (std::vector<int>{0, 2}));

  rightClick({});
  EXPECT_EQ(form().N4->caption(), "删除  0  项?");
}

// The Delete key asks the menu's question about the selection, whatever row the user is on.
TEST_F(QueryPage, DeleteKeyAsksAboutTheSelection) {
  enterPage();
  query();
  json main = send({{"values", {{"UniDBGrid1", {{"selected", {"2", "4"}}}}}},
                    {"event", {{"type", "deleteKey"}, {"control", "UniDBGrid1"}, {"key", "1"}}}});
  ASSERT_EQ(main["dialogs"].size(), 1u);
  EXPECT_EQ(form().shown()[0].text, "是否删除 行 ？");
  EXPECT_EQ(storedKeys().size(), 4u);
  send({{"event", {{"type", "dialog"}, {"id", main["dialogs"][0]["id"]}, {"result", "Yes"}}}});
  EXPECT_EQ(storedKeys(), (std::vector<std::string>{"1", "3"}));
}

TEST_F(QueryPage, DeleteAsksAndActsOnlyOnYesOrNo) {
  enterPage();
  query();

  int id = askToDelete({"1", "3"});
  ASSERT_EQ(form().shown().size(), 1u);
  const auto &dialog = form().shown()[0];
  EXPECT_EQ(dialog.title, "Confirm");
  EXPECT_EQ(dialog.text, "是否删除 行 ？");
  EXPECT_EQ(dialog.buttons,
            (std::vector<web::ModalResult>{web::ModalResult::mrYes, web::ModalResult::mrNo}));
  EXPECT_EQ(storedKeys().size(), 4u); // nothing happens before the answer

  // Neither Yes nor No: nothing at all.
  send({{"event", {{"type", "dialog"}, {"id", id}, {"result", "Cancel"}}}});
  EXPECT_EQ(storedKeys().size(), 4u);
  EXPECT_EQ(form().caption(), "查改查改");

  id = askToDelete({"1", "3"});
  send({{"event", {{"type", "dialog"}, {"id", id}, {"result", "No"}}}});
  EXPECT_EQ(storedKeys().size(), 4u);
  EXPECT_EQ(form().caption(), "mrNo");

  id = askToDelete({"1", "3"});
  json answer = json::parse(
      form().handle(json{{"event", {{"type", "dialog"}, {"id", id}, {"result", "Yes"}}}}));
  // The browser is told which rows went, not sent the rest again.
  EXPECT_EQ(answer["rows"]["UniDBGrid1"], (json{{"remove", {"1", "3"}}}));
  EXPECT_EQ(storedKeys(), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(gridKeys(), (std::vector<std::string>{"2", "4"}));
  EXPECT_EQ(form().UniDBGrid1->selectedCount(), 0);

  // With nothing selected, Yes deletes nothing.
  id = askToDelete({});
  send({{"event", {{"type", "dialog"}, {"id", id}, {"result", "Yes"}}}});
  EXPECT_EQ(storedKeys(), (std::vector<std::string>{"2", "4"}));
}

// An event name no control knows comes back in the error cut to a readable length, never whole
// (a request may carry megabytes of it) and never cut inside a character.
TEST_F(QueryPage, AnUnknownEventOfTheGridOrHistoryIsEchoedShort) {
  enterPage();
  query();
  std::string name;
  for (int i = 0; i < 20000; ++i)
    name += "删除";
  for (const char *control : {"UniDBGrid1", "HistoryView1"}) {
    SCOPED_TRACE(control);
    json main = send({{"event", {{"type", name}, {"control", control}}}});
    ASSERT_TRUE(main.contains("error")) << main.dump().substr(0, 200);
    const std::string text = main["error"]["text"].get<std::string>();
    EXPECT_LT(text.size(), 300u);
    EXPECT_NE(text.find("has no event 删除"), std::string::npos) << text;
    EXPECT_NO_THROW((void)json(text).dump()) << "a character was cut";
  }
  EXPECT_EQ(gridKeys(), (std::vector<std::string>{"1", "2", "3", "4"}));
}
