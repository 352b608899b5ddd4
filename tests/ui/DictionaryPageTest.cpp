#include "FormFixture.h"

#include <string>
#include <vector>

// The dictionary page, driven through the protocol as the browser drives it, so that the grid's
// part (making the row current, calling the handler before writing) is tested with the handlers.
// The three dictionaries share one procedure; every case runs on each of them.

namespace {

using nlohmann::json;

struct Dictionary {
  const char *label;
  const char *table, *nameColumn, *mainColumn;
  const char *edit, *grid, *item, *menu;
  const char *question;
  bool newEntryCurrent; // after an add: the new (last) entry is current, not the first
  data::Query ui::TMainForm::*query;
};

void PrintTo(const Dictionary &d, std::ostream *os) {
  *os << d.label;
}

const Dictionary kDictionaries[] = {
    {"Types", "ZD_Item", "ItemName", "设备类型", "UniEdit174", "UniDBGrid4", "N1", "UniPopupMenu4",
     "是否删除", false, &ui::TMainForm::FDQuery4},
    {"States", "ZD_State", "State", "设备状态", "UniEdit175", "UniDBGrid5", "N2", "UniPopupMenu5",
     "是否删除 ？", false, &ui::TMainForm::FDQuery5},
    {"Departments", "ZD_Org", "Organize", "所属部门", "UniEdit176", "UniDBGrid6", "N3",
     "UniPopupMenu6", "是否删除 ？", true, &ui::TMainForm::FDQuery6},
};

// The fixture's entries, keys 1 to 4:
//   甲  used by a record in this dictionary's own MainTable column
//   乙  used nowhere
//   丙  used by records only in the other two dictionaries' columns
//   Abc a record uses "abc" in the own column: names compare exactly
const std::vector<std::string> kEntries = {"甲", "乙", "丙", "Abc"};

enum class Act { Type, Rename, Delete, DeleteKey };

struct Case {
  const char *what;
  Act act;
  std::string text;          // Type: the add field's text; Rename: the new cell value
  const char *target = "乙"; // Rename/Delete: the row acted on
  int key = 13;              // Type: the key's character code
  int col = 1;               // Rename: the edited column
  const char *answer = "";   // the button pressed in the dialog, if one is expected
  // Expected: "" nothing shown, "message:<text>" or "dialog:<text>"; {q} is the delete question.
  std::string shown;
  std::vector<std::string> after; // the dictionary's names by key afterwards
  const char *caption = "字典字典";
};

const Case kCases[] = {
    {"blank add field and Enter", Act::Type, " \t ", "", 13, 1, "", "", kEntries},
    {"a key other than Enter", Act::Type, "丁", "", 'a', 1, "", "", kEntries},
    {"a name is added trimmed",
     Act::Type,
     "  丁\t",
     "",
     13,
     1,
     "",
     "",
     {"甲", "乙", "丙", "Abc", "丁"}},
    {"ideographic space is content, not trimmed",
     Act::Type,
     "\u3000丁 ",
     "",
     13,
     1,
     "",
     "",
     {"甲", "乙", "丙", "Abc", "\u3000丁"}},
    {"an existing name is refused", Act::Type, " 乙 ", "", 13, 1, "", "message:乙 已存在",
     kEntries},
    {"names differing in case are distinct",
     Act::Type,
     "abc",
     "",
     13,
     1,
     "",
     "",
     {"甲", "乙", "丙", "Abc", "abc"}},

    {"rename of a used name is refused", Act::Rename, "戊", "甲", 13, 1, "OK",
     "dialog:【甲】 已被使用中，不能编辑！", kEntries},
    {"rename of an unused name is written untrimmed",
     Act::Rename,
     " 戊 ",
     "乙",
     13,
     1,
     "",
     "",
     {"甲", " 戊 ", "丙", "Abc"}},
    // Refused as an add is refused: a blank name silently, an existing one with the add's message.
    {"rename to empty is refused", Act::Rename, "", "乙", 13, 1, "", "", kEntries},
    {"rename to blanks is refused", Act::Rename, " \t ", "乙", 13, 1, "", "", kEntries},
    {"rename to another entry's name is refused", Act::Rename, "丙", "乙", 13, 1, "",
     "message:丙 已存在", kEntries},
    {"rename to another entry's name with blanks is refused", Act::Rename, " 丙 ", "乙", 13, 1, "",
     "message:丙 已存在", kEntries},
    {"rename to its own name is written", Act::Rename, "乙", "乙", 13, 1, "", "", kEntries},
    {"rename to a name differing in case is written",
     Act::Rename,
     "abc",
     "乙",
     13,
     1,
     "",
     "",
     {"甲", "abc", "丙", "Abc"}},
    {"a key cell edit writes nothing", Act::Rename, "99", "乙", 13, 0, "", "", kEntries},
    {"use in another dictionary's column does not block a rename",
     Act::Rename,
     "戊",
     "丙",
     13,
     1,
     "",
     "",
     {"甲", "乙", "戊", "Abc"}},
    {"use of the name in another letter case does not block a rename",
     Act::Rename,
     "戊",
     "Abc",
     13,
     1,
     "",
     "",
     {"甲", "乙", "丙", "戊"}},

    {"delete of a used name is refused", Act::Delete, "", "甲", 13, 1, "",
     "message:甲  已被使用中，不能删除！", kEntries},
    {"delete answered Yes",
     Act::Delete,
     "",
     "乙",
     13,
     1,
     "Yes",
     "dialog:{q}乙",
     {"甲", "丙", "Abc"}},
    {"delete answered No", Act::Delete, "", "乙", 13, 1, "No", "dialog:{q}乙", kEntries, "mrNo"},
    // The Delete key on a row asks about that row, not about the row current before it.
    {"Delete key on a used name is refused", Act::DeleteKey, "", "甲", 13, 1, "",
     "message:甲  已被使用中，不能删除！", kEntries},
    {"Delete key answered Yes",
     Act::DeleteKey,
     "",
     "丙",
     13,
     1,
     "Yes",
     "dialog:{q}丙",
     {"甲", "乙", "Abc"}},
    {"use in another dictionary's column does not block a delete",
     Act::Delete,
     "",
     "丙",
     13,
     1,
     "Yes",
     "dialog:{q}丙",
     {"甲", "乙", "Abc"}},
};

std::string KeyOf(const std::string &name) {
  for (std::size_t i = 0; i < kEntries.size(); ++i)
    if (kEntries[i] == name)
      return std::to_string(i + 1);
  ADD_FAILURE() << "no fixture entry " << name;
  return "";
}

} // namespace

class DictionaryPage : public FormFixture, public ::testing::WithParamInterface<Dictionary> {
protected:
  void SetUp() override {
    FormFixture::SetUp();
    const Dictionary &d = GetParam();
    for (const std::string &name : kEntries) {
      SQLite::Statement insert(db(), std::string("INSERT INTO ") + d.table + " (" + d.nameColumn +
                                         ") VALUES (?)");
      insert.bind(1, name);
      insert.exec();
    }
    addRecord("甲", "丙");
    addRecord("abc", "丙");
  }

  // One record with own in this dictionary's column and other in the other two.
  void addRecord(const std::string &own, const std::string &other) {
    std::string columns, placeholders;
    for (const char *column : {"设备类型", "设备状态", "所属部门"}) {
      columns += columns.empty() ? column : std::string(", ") + column;
      placeholders += placeholders.empty() ? "?" : ", ?";
    }
    SQLite::Statement insert(db(), "INSERT INTO MainTable (" + columns + ") VALUES (" +
                                       placeholders + ")");
    int i = 1;
    for (const char *column : {"设备类型", "设备状态", "所属部门"})
      insert.bind(i++, std::string(column) == GetParam().mainColumn ? own : other);
    insert.exec();
  }

  std::vector<std::string> names() {
    std::vector<std::string> out;
    SQLite::Statement select(db(), std::string("SELECT ") + GetParam().nameColumn + " FROM " +
                                       GetParam().table + " ORDER BY ID");
    while (select.executeStep())
      out.push_back(select.getColumn(0).getString());
    return out;
  }

  // One request as the browser sends it; the whole answer (main and rows).
  json request(const json &event, const json &values = json::object()) {
    json answer = json::parse(form().handle(json{{"values", values}, {"event", event}}));
    EXPECT_FALSE(answer["main"].contains("error")) << answer["main"]["error"].dump();
    return answer;
  }

  void enterPage() { request({{"type", "click"}, {"control", "Image3"}}); }
  data::Query &query() { return form().*GetParam().query; }
  web::Edit &edit() { return dynamic_cast<web::Edit &>(form().find(GetParam().edit)); }
  web::DBGrid &grid() { return dynamic_cast<web::DBGrid &>(form().find(GetParam().grid)); }
  web::MenuItem &item() { return dynamic_cast<web::MenuItem &>(form().find(GetParam().item)); }
};

TEST_P(DictionaryPage, Cases) {
  const Dictionary &d = GetParam();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the fixture: undo what the previous case stored.
    db().exec(std::string("DELETE FROM ") + d.table);
    for (std::size_t i = 0; i < kEntries.size(); ++i) {
      SQLite::Statement insert(db(), std::string("INSERT INTO ") + d.table + " (ID, " +
                                         d.nameColumn + ") VALUES (?, ?)");
      insert.bind(1, static_cast<int>(i + 1));
      insert.bind(2, kEntries[i]);
      insert.exec();
    }
    enterPage();
    ASSERT_EQ(query().asString(d.nameColumn), "甲") << "the first entry is current after entry";

    switch (c.act) {
    case Act::Type:
      request({{"type", "keypress"}, {"control", d.edit}, {"key", c.key}},
              {{d.edit, {{"text", c.text}}}});
      EXPECT_EQ(edit().text(), c.text) << "the add field keeps its text";
      break;
    case Act::Rename: {
      json answer = request({{"type", "setCellValue"},
                             {"control", d.grid},
                             {"key", KeyOf(c.target)},
                             {"col", c.col},
                             {"value", c.text}});
      if (c.col > 0 && c.after == kEntries && c.text != c.target && c.answer[0] == '\0') {
        // A refused rename: the cell shows the stored name again.
        ASSERT_TRUE(answer["rows"].contains(d.grid));
        EXPECT_EQ(answer["rows"][d.grid]["rows"][1][1], "乙");
      }
      break;
    }
    case Act::Delete: {
      // The clicked row becomes current before the handler reads its name: the first row (甲) is
      // current until then, so a grid that skipped this would name the wrong entry.
      json popup = request({{"type", "cellContextClick"},
                            {"control", d.grid},
                            {"key", KeyOf(c.target)},
                            {"col", 1},
                            {"x", 17},
                            {"y", 42}})["main"]["popup"];
      EXPECT_EQ(item().caption(), std::string("删除  ") + c.target);
      EXPECT_EQ(popup, (json{{"menu", d.menu}, {"x", 17}, {"y", 42}, {"relativeTo", d.grid}}));
      request({{"type", "click"}, {"control", d.item}});
      break;
    }
    case Act::DeleteKey:
      request({{"type", "deleteKey"}, {"control", d.grid}, {"key", KeyOf(c.target)}});
      break;
    }

    const auto shown = form().shown();
    if (c.shown.empty()) {
      EXPECT_TRUE(shown.empty()) << "shown: " << (shown.empty() ? "" : shown.front().text);
    } else {
      std::string expected = c.shown.substr(c.shown.find(':') + 1);
      if (auto at = expected.find("{q}"); at != std::string::npos)
        expected.replace(at, 3, d.question);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].isDialog, c.shown.starts_with("dialog:"));
      EXPECT_EQ(shown[0].text, expected);
      if (shown[0].isDialog) {
        std::vector<web::ModalResult> buttons =
            c.act == Act::Rename ? std::vector{web::ModalResult::mrOk}
                                 : std::vector{web::ModalResult::mrYes, web::ModalResult::mrNo};
        EXPECT_EQ(shown[0].buttons, buttons);
        EXPECT_EQ(names(), kEntries) << "nothing changes before the answer";
        json answer = request({{"type", "dialog"}, {"id", shown[0].id}, {"result", c.answer}});
        if (c.act == Act::Rename) {
          // After OK the grid shows the stored rows again, replacing what the user typed.
          ASSERT_TRUE(answer["rows"].contains(d.grid));
          EXPECT_EQ(answer["rows"][d.grid]["rows"][0][1], "甲");
        }
      }
    }

    EXPECT_EQ(names(), c.after);
    EXPECT_EQ(form().caption(), c.caption);
    if (c.act == Act::Type && c.after.size() > kEntries.size()) {
      const std::string expectedCurrent = d.newEntryCurrent ? c.after.back() : c.after.front();
      EXPECT_EQ(query().asString(d.nameColumn), expectedCurrent);
      EXPECT_EQ(query().recordCount(), static_cast<int>(c.after.size())) << "the grid is reloaded";
      EXPECT_EQ(grid().column(1).width, 110);
    }
  }
}

// The Delete key with no row to act on (an empty grid, or none chosen yet) asks nothing.
TEST_P(DictionaryPage, DeleteKeyWithoutARowAsksNothing) {
  const Dictionary &d = GetParam();
  enterPage();
  request({{"type", "deleteKey"}, {"control", d.grid}});
  EXPECT_TRUE(form().shown().empty());
  EXPECT_EQ(names(), kEntries);
}

// Entering the page again reloads every grid from the table and keeps the add fields as typed.
TEST_P(DictionaryPage, EntryWorkReloadsGridsAndKeepsAddFields) {
  const Dictionary &d = GetParam();
  enterPage();
  EXPECT_EQ(grid().column(1).width, 110);
  grid().column(1).width = 50;
  edit().setText("半截");
  SQLite::Statement insert(db(), std::string("INSERT INTO ") + d.table + " (" + d.nameColumn +
                                     ") VALUES ('外来')");
  insert.exec();

  enterPage();
  EXPECT_EQ(query().recordCount(), 5);
  EXPECT_EQ(query().asString(d.nameColumn), "甲");
  EXPECT_EQ(grid().column(1).width, 110);
  EXPECT_EQ(edit().text(), "半截");
  for (web::DBGrid *other : {form().UniDBGrid4, form().UniDBGrid5, form().UniDBGrid6})
    EXPECT_EQ(other->column(1).width, 110);
}

// A failed write must not leave the browser showing a name that was never stored.
TEST_P(DictionaryPage, FailedRenameIsReportedAndTheGridShowsTheStoredName) {
  const Dictionary &d = GetParam();
  enterPage();
  db().exec(std::string("CREATE TRIGGER no_rename BEFORE UPDATE ON ") + d.table +
            " BEGIN SELECT RAISE(ABORT, 'renames are blocked'); END");
  json answer = json::parse(form().handle(json{{"event",
                                                {{"type", "setCellValue"},
                                                 {"control", d.grid},
                                                 {"key", "2"},
                                                 {"col", 1},
                                                 {"value", "戊"}}}}));
  EXPECT_NE(answer["main"]["error"]["text"].get<std::string>().find("renames are blocked"),
            std::string::npos);
  ASSERT_TRUE(answer["rows"].contains(d.grid));
  EXPECT_EQ(answer["rows"][d.grid]["rows"][1][1], "乙");
  EXPECT_EQ(names(), kEntries);
  EXPECT_FALSE(query().editing());
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, DictionaryPage, ::testing::ValuesIn(kDictionaries),
                         [](const auto &info) { return std::string(info.param.label); });
