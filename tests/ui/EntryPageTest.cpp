/*
 * Exercises a form's entry page from opening it to storing records, against a real SQLite file.
 * Each test clicks the page open, fills fields, and presses the add button or calls the check by
 * itself. Results are read from two sides: the form's controls, grid query and shown dialogs, and
 * the table itself through the fixture's second connection. Rows written on that connection stay
 * unseen by the grid until the form reloads, which is how the tests tell a reload from none. Most
 * tests call handlers directly; those about errors, colours sent out or resent requests go through
 * the protocol.
 */
#include "FormFixture.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// The key is held apart from the values so that records added by one click can be compared as
// equal in content while their keys must differ.
struct Row {
  std::int64_t key;
  std::vector<std::string> values; // the eight value columns in table order
};

} // namespace

// The entry page on a small register: two types, two states, two departments, two records.
class EntryPage : public FormFixture {
protected:
  // The base SetUp must come first, since it opens the connection that the seeding uses. The order
  // of the names matters: item index 0 later means 电脑, 在用 and 财务部, and index 1 means 打印机, 报废 and
  // 技术部.
  void SetUp() override {
    FormFixture::SetUp();
    seedDictionaries({"电脑", "打印机"}, {"在用", "报废"}, {"财务部", "技术部"});
    addRecord("旧1");
    addRecord("旧2");
  }

  // Gives no UUID, so the database assigns the next key and the new record sorts last. The insert
  // bypasses the form, so it also serves as a write by another session.
  void addRecord(const std::string &model) {
    SQLite::Statement insert(db(), "INSERT INTO MainTable (设备类型, 设备型号, 购入日期, 购入厂家, "
                                   "购入初值, 设备状态, 所属部门, 备注) "
                                   "VALUES ('电脑', ?, '2020', '厂', '1', '在用', '财务部', '')");
    insert.bind(1, model);
    insert.exec();
  }

  // Reads the file, not the grid. Ordering by UUID puts new records behind the old ones, so with a
  // count taken before an add, the added rows start at that index.
  std::vector<Row> records() {
    std::vector<Row> rows;
    SQLite::Statement select(db(), "SELECT * FROM MainTable ORDER BY UUID");
    while (select.executeStep()) {
      Row row{select.getColumn(0).getInt64(), {}};
      for (int i = 1; i <= 8; ++i)
        row.values.push_back(select.getColumn(i).getString());
      rows.push_back(std::move(row));
    }
    return rows;
  }

  void enterPage() { form().Image2Click(form().Image2); }

  // Every required field filled with the first item or a plain text.
  void fillAll() {
    auto &f = form();
    // Needs at least one entry in each dictionary, because picking item 0 of an empty list throws.
    // The remark and the count in uniEdit6 are left alone, so a click after this adds as many
    // records as the count field already says.
    f.UniComboBox1->setItemIndex(0);
    f.UniEdit1->setText("M1");
    f.UniEdit2->setText("2024-01-02");
    f.UniEdit3->setText("厂家");
    f.uniEdit4->setText("100");
    f.UniComboBox2->setItemIndex(0);
    f.UniComboBox3->setItemIndex(0);
  }

  // The seven required fields in the order CheckNull tests them, with their colours.
  std::vector<std::pair<std::string, web::Color>> colours() {
    auto &f = form();
    return {{"UniComboBox1", f.UniComboBox1->color()}, {"UniEdit1", f.UniEdit1->color()},
            {"UniEdit2", f.UniEdit2->color()},         {"UniEdit3", f.UniEdit3->color()},
            {"uniEdit4", f.uniEdit4->color()},         {"UniComboBox2", f.UniComboBox2->color()},
            {"UniComboBox3", f.UniComboBox3->color()}};
  }

  // The grid's rows as the entry page shows them.
  int gridRows() { return form().FDQuery2.recordCount(); }
  // A negative recNo means there is no current record, which gives an empty string here. Otherwise
  // recNo is the zero-based row, and column 0 holds the key.
  std::string currentKey() {
    auto &q = form().FDQuery2;
    return q.recNo() < 0 ? std::string() : std::string(q.cell(q.recNo(), 0));
  }
};

TEST_F(EntryPage, EntryWorkShowsTheRegisterAndResetsTheFieldsButNotTheirColours) {
  enterPage();
  auto &f = form();
  // Dirty the page as a user would, then come back to it.
  fillAll();
  f.UniEdit5->setText("备注");
  f.uniEdit6->setText("7");
  f.UniEdit2->setColor(web::clRed);
  // The two seeded types have keys 1 and 2, so this one gets 3, the number expected below as the
  // item's object. Both inserts come after the first entry, so only a fresh load at the second
  // entry can show them.
  db().exec("INSERT INTO ZD_Item (ItemName) VALUES ('新类型')");
  addRecord("旧3");

  enterPage();

  EXPECT_EQ(f.UniPageControl1->activePage(), f.UniTabSheet2);
  EXPECT_EQ(f.caption(), "增加增加");
  EXPECT_EQ(gridRows(), 3);
  EXPECT_EQ(f.FDQuery2.recNo(), 0) << "the first record is current after entry";
  ASSERT_EQ(f.UniDBGrid2->columnCount(), 9);
  EXPECT_EQ(f.UniDBGrid2->column(1).fieldName, "设备类型");

  std::vector<std::string> types;
  for (const auto &item : f.UniComboBox1->items())
    types.push_back(item.text);
  EXPECT_EQ(types, (std::vector<std::string>{"电脑", "打印机", "新类型"}))
      << "the list is cleared before it is filled, so nothing is doubled";
  EXPECT_EQ(f.UniComboBox1->items()[2].object, 3) << "the entry's key rides with its name";
  for (web::ComboBox *list : {f.UniComboBox1, f.UniComboBox2, f.UniComboBox3}) {
    EXPECT_EQ(list->itemIndex(), -1) << list->name();
    EXPECT_EQ(list->text(), "") << list->name();
  }
  for (web::Edit *edit : {f.UniEdit1, f.UniEdit2, f.UniEdit3, f.uniEdit4, f.UniEdit5})
    EXPECT_EQ(edit->text(), "") << edit->name();
  EXPECT_EQ(f.uniEdit6->text(), "1");
  EXPECT_EQ(f.UniEdit2->color(), web::clRed) << "entry work leaves colours alone";
  EXPECT_EQ(f.UniEdit1->color(), web::clCream);
}

TEST_F(EntryPage, GridColumnsAreSetUpAfterEveryOpening) {
  enterPage();
  const int widths[] = {50, 85, 110, 80, 100, 60, 70, 110, 200};
  // A failed ASSERT leaves only this lambda, not the test. It still has to come first, as it keeps
  // the loop from asking for columns that do not exist.
  auto check = [&](const char *when) {
    ASSERT_EQ(form().UniDBGrid2->columnCount(), 9) << when;
    for (int i = 0; i < 9; ++i) {
      const web::GridColumn &column = form().UniDBGrid2->column(i);
      EXPECT_EQ(column.width, widths[i]) << when << ", column " << i;
      EXPECT_EQ(column.editor, nullptr) << when << ", column " << i;
    }
  };
  check("after entry");
  // A grid whose field list changed (closed, then reopened) rebuilds default columns; the add
  // must set them up again.
  form().FDQuery2.close();
  // Proves that closing the query dropped the columns, so the nine found after the add must have
  // been built and set up anew.
  ASSERT_EQ(form().UniDBGrid2->columnCount(), 0);
  fillAll();
  form().UniButton1Click(form().UniButton1);
  check("after an add");
  // The options are bit flags: the result is zero only if the named bit is off. The next line
  // joins two flags, so it fails if either one is on.
  EXPECT_FALSE(form().UniDBGrid2->options() & web::dgEditing);
  EXPECT_FALSE(form().UniDBGrid2->options() & (web::dgCheckSelect | web::dgMultiSelect));
}

// Each case starts from a page with every required field filled and changes one thing.
TEST_F(EntryPage, CheckNullStopsAtTheFirstEmptyFieldAndPaintsOnlyIt) {
  using Page = ui::TMainForm;
  struct Case {
    const char *what;
    // Runs after fillAll, so a case only has to undo the fields it is about and inherits nothing
    // from the case before.
    std::function<void(Page &)> change;
    const char *emptyField; // nullptr: the check passes
    const char *message;
  };
  const Case cases[] = {
      {"type not chosen", [](Page &f) { f.UniComboBox1->setItemIndex(-1); }, "UniComboBox1",
       "【设备类型】 不能为空！"},
      {"type and model missing: only the type is reported",
       [](Page &f) {
         f.UniComboBox1->setItemIndex(-1);
         f.UniEdit1->setText("");
       },
       "UniComboBox1", "【设备类型】 不能为空！"},
      {"model empty", [](Page &f) { f.UniEdit1->setText(""); }, "UniEdit1",
       "【设备型号】 不能为空！"},
      {"date of spaces", [](Page &f) { f.UniEdit2->setText("   "); }, "UniEdit2",
       "【购入日期】 不能为空！"},
      {"supplier of tabs and a line break", [](Page &f) { f.UniEdit3->setText("\t\t\r\n"); },
       "UniEdit3", "【购入厂家】 不能为空！"},
      {"value empty", [](Page &f) { f.uniEdit4->setText(""); }, "uniEdit4",
       "【购入初值】 不能为空！"},
      {"state not chosen", [](Page &f) { f.UniComboBox2->setItemIndex(-1); }, "UniComboBox2",
       "【设备状态】 不能为空！"},
      {"department not chosen", [](Page &f) { f.UniComboBox3->setItemIndex(-1); }, "UniComboBox3",
       "【所属部门】 不能为空！"},
      {"ideographic spaces are content", [](Page &f) { f.UniEdit1->setText("\u3000\u3000"); },
       nullptr, nullptr},
      {"remark and count are not tested",
       [](Page &f) {
         f.UniEdit5->setText("");
         f.uniEdit6->setText("");
       },
       nullptr, nullptr},
  };
  enterPage();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fillAll();
    c.change(form());
    // Taken after the change and before the check, so any difference found afterwards is the
    // check's doing.
    const auto before = colours();
    form().clearShown();

    const bool passed = form().CheckNull();

    EXPECT_EQ(passed, c.emptyField == nullptr);
    const auto after = colours();
    for (std::size_t i = 0; i < after.size(); ++i) {
      // The null test comes first because a passing case has no field name to compare with. For
      // such a case this is false for all seven fields, so every colour must be unchanged.
      const bool isEmptyField = c.emptyField && after[i].first == c.emptyField;
      EXPECT_EQ(after[i].second, isEmptyField ? web::clRed : before[i].second) << after[i].first;
    }
    if (!c.emptyField) {
      EXPECT_TRUE(form().shown().empty());
      continue;
    }
    ASSERT_EQ(form().shown().size(), 1u);
    const auto &dialog = form().shown()[0];
    EXPECT_TRUE(dialog.isDialog);
    EXPECT_EQ(dialog.title, "Confirm");
    EXPECT_EQ(dialog.text, c.message);
    EXPECT_EQ(dialog.buttons, std::vector<web::ModalResult>{web::ModalResult::mrOk});

    // The answer also prepares the next case: without it the field would stay red and the next
    // snapshot would start from that colour.
    form().answerDialog(dialog.id, web::ModalResult::mrOk);
    EXPECT_EQ(colours(), before) << "OK gives the field its remembered colour back";
  }
}

TEST_F(EntryPage, OnlyOkRestoresTheColourAndEachCheckRemembersItsOwn) {
  enterPage();
  fillAll();
  form().UniEdit1->setText("");
  form().clearShown();

  ASSERT_FALSE(form().CheckNull());
  // At this point the first dialog remembers cream. The second check finds the field already red
  // and remembers red, so the two dialogs hold different colours for one field, and the ids are
  // needed to answer them out of order.
  const int first = form().shown().at(0).id;
  // A second press before the first answer: the field is red now, and that is what it remembers.
  ASSERT_FALSE(form().CheckNull());
  const int second = form().shown().at(1).id;
  EXPECT_EQ(form().tmpColor, web::clRed);

  form().answerDialog(second, web::ModalResult::mrCancel);
  EXPECT_EQ(form().UniEdit1->color(), web::clRed) << "a result other than OK changes nothing";
  form().answerDialog(first, web::ModalResult::mrOk);
  EXPECT_EQ(form().UniEdit1->color(), web::clCream)
      << "the first dialog restores what it remembered, not the later tmpColor";
}

TEST_F(EntryPage, AnEmptyDictionaryLeavesItsListEmptySoTheCheckCannotPass) {
  // Must happen before the page is entered, since entry fills the lists from the dictionaries.
  db().exec("DELETE FROM ZD_State");
  enterPage();
  EXPECT_THROW(form().UniComboBox2->setItemIndex(0), web::Error) << "there is nothing to pick";
  auto &f = form();
  // The fields are filled one by one because fillAll would throw at the empty state list. All
  // other required fields get a value, so the state is the one the check stops at.
  f.UniComboBox1->setItemIndex(0);
  f.UniEdit1->setText("M1");
  f.UniEdit2->setText("2024");
  f.UniEdit3->setText("厂家");
  f.uniEdit4->setText("100");
  f.UniComboBox3->setItemIndex(0);
  EXPECT_TRUE(form().UniComboBox2->items().empty());
  EXPECT_EQ(form().UniComboBox2->itemIndex(), -1);
  form().clearShown();
  form().UniButton1Click(form().UniButton1);
  ASSERT_EQ(form().shown().size(), 1u);
  EXPECT_EQ(form().shown()[0].text, "【设备状态】 不能为空！");
  EXPECT_EQ(records().size(), 2u) << "nothing is inserted";
}

TEST_F(EntryPage, FailedCheckInsertsNothingAndLeavesTheGridAlone) {
  enterPage();
  addRecord("别人加的"); // another session's record, not yet in the grid
  // Entry left the required fields blank, so this click fails the check. Three records are then
  // the two seeded ones plus the one added on the side.
  form().UniButton1Click(form().UniButton1);
  EXPECT_EQ(records().size(), 3u);
  EXPECT_EQ(gridRows(), 2) << "the grid is not reloaded when the check fails";
  EXPECT_EQ(form().FDQuery2.recNo(), 0);
}

TEST_F(EntryPage, CountAddsThatManyRecordsAnythingElseAddsNoneButStillReloads) {
  struct Case {
    const char *count;
    int added;
  };
  // The whole text must be a whole number: a sign is accepted, but a space, a fraction or a
  // trailing letter makes it count as none. In the first round two seeded records and one from the
  // side make 3, and count 3 brings the table to 6.
  const Case cases[] = {
      {"3", 3},   {"1", 1},  {"+2", 2}, {"0", 0},           {"-2", 0},  {"", 0},  {"abc", 0},
      {"2.5", 0}, {"2a", 0}, {" 2", 0}, {"99999999999", 0}, {"+-1", 0}, {"-", 0},
  };
  enterPage();
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("count \"") + c.count + "\"");
    addRecord("别人加的"); // must show up: every click that passes the check reloads
    const std::size_t before = records().size();
    fillAll();
    form().uniEdit6->setText(c.count);
    form().clearShown();

    form().UniButton1Click(form().UniButton1);

    const std::vector<Row> all = records();
    ASSERT_EQ(all.size(), before + c.added);
    EXPECT_TRUE(form().shown().empty()) << "no message for any count";
    std::set<std::int64_t> keys;
    // Starts at the first added record. When nothing was added the loop does not run, so
    // all[before], which would then lie past the end, is not touched.
    for (std::size_t i = before; i < all.size(); ++i) {
      keys.insert(all[i].key);
      EXPECT_EQ(all[i].values, all[before].values) << "identical records";
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(c.added)) << "each with its own key";
    EXPECT_EQ(gridRows(), static_cast<int>(all.size()));
    // When nothing is added, the last record is the one inserted on the side, so this also shows
    // that the reload moved the current record to the end.
    EXPECT_EQ(currentKey(), std::to_string(all.back().key)) << "the last record is current";
  }
}

// A count of 2147483647 used to insert until the disk was full; a stray huge key used to make
// every later add fail with "database or disk is full".
TEST_F(EntryPage, CountsAndKeysPastTheirLimitsAddNothingAndSaySo) {
  enterPage();
  struct Case {
    const char *count;
    const char *setup; // SQL run on the side first
    const char *error;
  };
  // sqlite_sequence holds the last key handed out. With 9007199254740990 there, one key is left,
  // so a count of 2 must fail as a whole and store neither record. That case has to stay last,
  // because the add after the loop uses up the key it leaves.
  const Case cases[] = {
      {"2147483647", "", "插入行数最多为 10000"},
      {"10001", "", "插入行数最多为 10000"},
      {"1", "UPDATE sqlite_sequence SET seq = 9223372036854775807 WHERE name = 'MainTable'",
       "编号已用完"},
      {"2", "UPDATE sqlite_sequence SET seq = 9007199254740990 WHERE name = 'MainTable'",
       "编号已用完"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    if (*c.setup)
      db().exec(c.setup);
    const std::size_t before = records().size();
    fillAll();
    form().uniEdit6->setText(c.count);
    // Sent through the protocol so that the failure comes back as an error in the answer, where
    // its text can be read.
    const nlohmann::json main = send({{"event", {{"type", "click"}, {"control", "UniButton1"}}}});
    ASSERT_TRUE(main.contains("error"));
    EXPECT_NE(main["error"]["text"].get<std::string>().find(c.error), std::string::npos)
        << main["error"]["text"];
    EXPECT_EQ(records().size(), before);
  }
  // The last key of the range is still handed out.
  form().uniEdit6->setText("1");
  // The other fields still hold what the last round filled in, and the failed adds used up no key,
  // so this record gets 9007199254740990 + 1.
  form().UniButton1Click(form().UniButton1);
  EXPECT_EQ(records().back().key, 9007199254740991);
}

TEST_F(EntryPage, ValuesAreStoredAsTypedAndStayForTheNextAdd) {
  enterPage();
  auto &f = form();
  f.UniComboBox1->setItemIndex(1);
  f.UniEdit1->setText("  型号 X ");
  f.UniEdit2->setText("去年春天");
  f.UniEdit3->setText("\t厂家'; DROP TABLE MainTable; --");
  f.uniEdit4->setText(" 十万 ");
  f.UniComboBox2->setItemIndex(1);
  f.UniComboBox3->setItemIndex(1);
  f.UniEdit5->setText("");

  // The count is still the 1 set on entry, so two clicks add two records to the two seeded ones.
  // They are found at indexes 2 and 3.
  f.UniButton1Click(f.UniButton1);
  f.UniButton1Click(f.UniButton1);

  const std::vector<std::string> expected = {
      "打印机", "  型号 X ", "去年春天", "\t厂家'; DROP TABLE MainTable; --",
      " 十万 ", "报废",      "技术部",   ""};
  const std::vector<Row> all = records();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[2].values, expected);
  EXPECT_EQ(all[3].values, expected)
      << "the fields keep their values, so a second press adds again";
  // Reading the column as a string gives an empty string for NULL too, so the stored type has to
  // be asked for. Descending key order picks the record added last.
  SQLite::Statement remark(db(), "SELECT typeof(备注) FROM MainTable ORDER BY UUID DESC LIMIT 1");
  ASSERT_TRUE(remark.executeStep());
  EXPECT_EQ(remark.getColumn(0).getString(), "text") << "an empty remark is empty text, not NULL";
  EXPECT_EQ(f.UniEdit1->text(), "  型号 X ");
  EXPECT_EQ(f.UniComboBox3->itemIndex(), 1);
}

// What the browser sees: the red background goes out with the dialog, and the cream comes back
// with the answer to it.
TEST_F(EntryPage, ProtocolCarriesTheRedFieldAndItsRestoredColour) {
  send({{"event", {{"type", "click"}, {"control", "Image2"}}}});
  // Looks through the changes in an answer for the control's new background and returns an empty
  // string if none was sent, so a colour missing from the answer fails the comparison.
  auto background = [](const nlohmann::json &main, const std::string &control) {
    for (const auto &change : main["changes"])
      if (change["name"] == control && change["props"].contains("background"))
        return change["props"]["background"].get<std::string>();
    return std::string();
  };
  // UniEdit1 is left out on purpose: it keeps the blank from entry, and with the type chosen it is
  // the first empty field the check meets. The values travel with the click and must be applied
  // before it.
  nlohmann::json values = {
      {"UniComboBox1", {{"itemIndex", 0}}}, {"UniEdit2", {{"text", "d"}}},
      {"UniEdit3", {{"text", "s"}}},        {"uniEdit4", {{"text", "1"}}},
      {"UniComboBox2", {{"itemIndex", 0}}}, {"UniComboBox3", {{"itemIndex", 0}}}};
  nlohmann::json answer =
      send({{"values", values}, {"event", {{"type", "click"}, {"control", "UniButton1"}}}});
  ASSERT_EQ(answer["dialogs"].size(), 1u);
  EXPECT_EQ(answer["dialogs"][0]["text"], "【设备型号】 不能为空！");
  EXPECT_EQ(answer["dialogs"][0]["buttons"], nlohmann::json::array({"OK"}));
  EXPECT_EQ(background(answer, "UniEdit1"), "#ff0000");

  answer =
      send({{"event", {{"type", "dialog"}, {"id", answer["dialogs"][0]["id"]}, {"result", "OK"}}}});
  EXPECT_EQ(background(answer, "UniEdit1"), "#fffbf0");
  EXPECT_EQ(records().size(), 2u);
}

// The browser resends a request whose answer was lost with the same number; the add must not run
// twice.
TEST_F(EntryPage, AnAddResentWithTheSameSequenceNumberAddsOnce) {
  enterPage();
  fillAll();
  const nlohmann::json click = {{"seq", 7},
                                {"event", {{"type", "click"}, {"control", "UniButton1"}}}};
  const std::string first = session().handleEvent(7, click);
  // Two equal error answers would satisfy the comparison below, so the first add has to be known
  // to have worked.
  ASSERT_FALSE(nlohmann::json::parse(first)["main"].contains("error")) << first;
  // The repeated number must bring back the first answer, character for character, without running
  // the click. A second run would leave four records, not three.
  EXPECT_EQ(session().handleEvent(7, click), first);
  EXPECT_EQ(records().size(), 3u);
}
