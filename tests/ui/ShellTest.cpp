#include "FormFixture.h"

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
