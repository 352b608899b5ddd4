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

// The office's feedback address goes into a script of the page: whatever it holds (the settings
// file refuses quotes, but a form is not to rely on that), it must stay one string of that script.
TEST(ShellFeedback, TheAddressStaysOneStringOfTheScriptThatOpensIt) {
  TempFolder folder;
  CurrentFolder current(folder.path());
  data::Process process;
  ui::AboutTexts about;
  about.feedback = "https://a/'+alert(1)+'\"</script>\\";
  OpenedSession opened("0123456789abcdef0123456789abcdef", process, folder.path(), about);
  web::Session::Scope scope(opened.session());
  const nlohmann::json main = nlohmann::json::parse(
      opened.form().handle({{"event", {{"type", "click"}, {"control", "Label16"}}}}))["main"];
  ASSERT_EQ(main["scripts"].size(), 1u) << main.dump();
  const std::string script = main["scripts"][0];
  const std::string open = "window.open(", close = ",'newwindow')";
  ASSERT_EQ(script.rfind(open, 0), 0u) << script;
  ASSERT_GT(script.size(), open.size() + close.size());
  ASSERT_EQ(script.substr(script.size() - close.size()), close) << script;
  const std::string argument =
      script.substr(open.size(), script.size() - open.size() - close.size());
  EXPECT_EQ(nlohmann::json::parse(argument), about.feedback) << script;
}
