// Two sessions as the server creates them, each with its module and form, sharing one database
// file.

#include "app/MainModule.h"
#include "support/OpenedSession.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

class TwoSessions : public ::testing::Test {
protected:
  struct Browser {
    std::unique_ptr<OpenedSession> opened;
    web::Session *session = nullptr;
    ui::TMainForm *form = nullptr;
    web::ComboBox *list = nullptr;
  };

  void SetUp() override {
    a_ = open("a");
    b_ = open("b");
  }

  void TearDown() override {
    a_.opened.reset();
    b_.opened.reset();
  }

  Browser open(const std::string &tag) {
    Browser browser;
    browser.opened = std::make_unique<OpenedSession>(tag, process_, folder_.path());
    browser.session = &browser.opened->session();
    browser.form = &browser.opened->form();
    browser.list = browser.form->add<web::ComboBox>(browser.form->UniTabSheet6, "SessionsList");
    return browser;
  }

  // A department added through the session's work query, as the dictionary page adds one.
  static void addOrg(Browser &browser, const std::string &name) {
    web::Session::Scope scope(*browser.session);
    data::sql::Statement insert = data::sql::insertEntry(data::sql::kOrgs, name);
    browser.form->FDQuery3.execSQL(insert.text, insert.params);
  }

  // The departments as the session's list loader sees them.
  static std::vector<std::string> orgs(Browser &browser) {
    web::Session::Scope scope(*browser.session);
    browser.list->clearItems();
    browser.form->add_LoadOrgData(*browser.list);
    std::vector<std::string> names;
    for (const auto &item : browser.list->items())
      names.push_back(item.text);
    return names;
  }

  TempFolder folder_;
  CurrentFolder current_{folder_.path()};
  data::Process process_;
  Browser a_, b_;
};

// Each session reads before the other writes. With the locking a desktop program would use (one
// connection keeps its lock until it closes), the second write fails with "database is locked".
TEST_F(TwoSessions, WriteInTurnAndSeeEachOthersRows) {
  for (Browser *browser : {&a_, &b_})
    EXPECT_EQ(browser->form->FDQuery3.connection(),
              &static_cast<app::TUniMainModule &>(browser->session->module()).FDConnection1);
  EXPECT_NE(a_.form->FDQuery3.connection(), b_.form->FDQuery3.connection());

  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    Browser &writer = i % 2 ? b_ : a_;
    Browser &reader = i % 2 ? a_ : b_;
    ASSERT_EQ(orgs(writer), expected);
    ASSERT_EQ(orgs(reader), expected);
    std::string name = "部门" + std::to_string(i);
    ASSERT_NO_THROW(addOrg(writer, name)) << "write " << i;
    expected.push_back(name);
  }
  EXPECT_EQ(orgs(a_), expected);
  EXPECT_EQ(orgs(b_), expected);
}

} // namespace
