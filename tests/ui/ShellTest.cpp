#include "FormFixture.h"

#include <functional>
#include <string>
#include <vector>

using Shell = FormFixture;

TEST_F(Shell, NewSessionShowsTheAboutPageWithItsIconColoured) {
  EXPECT_EQ(form().caption(), "软件介绍 与 联系");
  EXPECT_EQ(form().UniPageControl1->activePage(), form().UniTabSheet6);
  EXPECT_EQ(form().Image1->picture(), 0);
  EXPECT_EQ(form().Image2->picture(), 1);
  EXPECT_EQ(form().Image3->picture(), 2);
  EXPECT_EQ(form().Image6->picture(), 11);
  // The database file and its four tables exist after the first session.
  EXPECT_TRUE(db().tableExists("MainTable"));
  EXPECT_TRUE(db().tableExists("ZD_Org"));
}

// A screen reader names every field a user can reach by its caption, and each header icon by the
// word its picture shows: a field added without a name is caught here. The grid's in-place editors
// lie on a panel that is never shown.
TEST_F(Shell, EveryShownFieldAndHeaderIconHasAnAccessibleName) {
  std::vector<std::string> unnamed;
  int fields = 0;
  std::function<void(const web::Control &)> walk = [&](const web::Control &control) {
    if (!control.visible())
      return;
    const std::string &type = control.type();
    if (type == "edit" || type == "numberedit" || type == "combobox") {
      ++fields;
      if (control.accessibleName().empty())
        unnamed.push_back(control.name());
    }
    for (const web::Control *child : control.children())
      walk(*child);
  };
  walk(form());
  EXPECT_GE(fields, 21); // nine on the entry page, eight filters, the search, three add fields
  EXPECT_EQ(unnamed, std::vector<std::string>{});
  EXPECT_EQ(form().UniEdit2->accessibleName(), "购入日期");
  EXPECT_EQ(form().UniComboBox6->accessibleName(), "所属部门");
  EXPECT_EQ(form().Image1->accessibleName(), "查改");
  EXPECT_EQ(form().Image2->accessibleName(), "增加");
  EXPECT_EQ(form().Image3->accessibleName(), "字典");
  EXPECT_EQ(form().Image6->accessibleName(), "关于");
}
