#include "FormFixture.h"

#include <utility>
#include <vector>

namespace {

using Items = std::vector<std::pair<std::string, std::int64_t>>;

class ListLoaders : public FormFixture {
protected:
  struct Loader {
    const char *table, *nameColumn;
    void (ui::TMainForm::*load)(web::ComboBox &);
  };
  static constexpr Loader kLoaders[] = {
      {"ZD_Item", "ItemName", &ui::TMainForm::add_LoadItemData},
      {"ZD_State", "State", &ui::TMainForm::add_LoadStateData},
      {"ZD_Org", "Organize", &ui::TMainForm::add_LoadOrgData},
  };

  void SetUp() override {
    FormFixture::SetUp();
    list_ = form().add<web::ComboBox>(form().UniTabSheet6, "LoaderList");
  }

  void insert(const Loader &loader, std::int64_t id, const std::string &name) {
    SQLite::Statement statement(db(), std::string("INSERT INTO ") + loader.table + " (ID, " +
                                          loader.nameColumn + ") VALUES (?, ?)");
    statement.bind(1, id);
    statement.bind(2, name);
    statement.exec();
  }

  Items items() const {
    Items out;
    for (const auto &item : list_->items())
      out.emplace_back(item.text, item.object);
    return out;
  }

  web::ComboBox *list_ = nullptr;
};

// The query page puts "<所有>" in first; the loader must append after it, never empty the list, and
// keep the keys' order even when the rows were inserted the other way round.
TEST_F(ListLoaders, AppendInKeyOrderAfterTheItemsAlreadyThere) {
  for (const Loader &loader : kLoaders) {
    SCOPED_TRACE(loader.table);
    list_->clearItems();
    list_->addItem("<所有>");

    (form().*loader.load)(*list_);
    EXPECT_EQ(items(), (Items{{"<所有>", 0}})) << "an empty table appends nothing";

    insert(loader, 5, "五号");
    insert(loader, 2, "二号");
    (form().*loader.load)(*list_);
    EXPECT_EQ(items(), (Items{{"<所有>", 0}, {"二号", 2}, {"五号", 5}}));
    EXPECT_EQ(list_->itemIndex(), -1) << "loading selects nothing";

    (form().*loader.load)(*list_);
    EXPECT_EQ(items(), (Items{{"<所有>", 0}, {"二号", 2}, {"五号", 5}, {"二号", 2}, {"五号", 5}}));
  }
}

// A failing select ends the request with the engine's error and leaves the list as it was.
TEST_F(ListLoaders, MissingTableFailsAndLeavesTheList) {
  for (const Loader &loader : kLoaders) {
    SCOPED_TRACE(loader.table);
    list_->clearItems();
    list_->addItem("<所有>");
    db().exec(std::string("DROP TABLE ") + loader.table);
    try {
      (form().*loader.load)(*list_);
      ADD_FAILURE() << "no error";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find(std::string("no such table: ") + loader.table),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(items(), (Items{{"<所有>", 0}}));
  }
}

} // namespace
