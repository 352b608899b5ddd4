// A request the browser repeats after losing its answer: the same answer again, nothing run twice,
// whether the answer's rows were small enough to keep or are written anew.

#include "web/session/Session.h"
#include "web/controls/Controls.h"
#include "web/controls/Grid.h"
#include "web/http/Compression.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using web::json;

// Rows in memory behind a grid; a reload (open) changes their generation as a query's does.
class Rows : public web::DataSet {
public:
  void open(int count) {
    cells_.clear();
    for (int i = 0; i < count; ++i)
      cells_.push_back({std::to_string(i + 1), "设备 " + std::to_string(i) + " \"引号\" <b>"});
    ++generation_;
  }
  bool active() const override { return true; }
  int fieldCount() const override { return 2; }
  std::string fieldName(int field) const override { return field ? "名称" : "UUID"; }
  int recordCount() const override { return static_cast<int>(cells_.size()); }
  std::string_view cell(int row, int field) const override { return cells_[row][field]; }
  bool isNull(int, int) const override { return false; }
  int recNo() const override { return 0; }
  void setRecNo(int) override {}
  void deleteRows(const std::vector<int> &) override {}
  std::uint64_t rowsGeneration() const override { return generation_; }

private:
  std::vector<std::vector<std::string>> cells_;
  std::uint64_t generation_ = 0;
};

// A button that reloads the grid with a given number of rows and counts how often it ran.
class GridForm : public web::Form {
public:
  explicit GridForm(int rows) : web::Form("GridForm") {
    auto *grid = add<web::DBGrid>(this, "Grid");
    grid->setDataSet(&data);
    auto *load = add<web::Button>(this, "Load", "load");
    load->OnClick = [this, rows](web::Control *) {
      data.open(rows);
      setCaption("loaded " + std::to_string(++runs));
    };
  }
  Rows data;
  int runs = 0;
};

TEST(Session, ARepeatedRequestGetsTheSameAnswerWithoutRunningAgain) {
  // 3 rows are kept with the answer; 20,000 (about 900 KB) are written again from the grid.
  for (int rows : {3, 20000}) {
    SCOPED_TRACE(rows);
    web::Session session("0123456789abcdef0123456789abcdef");
    auto owned = std::make_unique<GridForm>(rows);
    GridForm &form = *owned;
    session.setForm(std::move(owned));
    form.renderFull();

    const json click = {{"seq", 1}, {"event", {{"type", "click"}, {"control", "Load"}}}};
    const std::string first = session.handleEvent(1, click);
    const json answer = json::parse(first);
    ASSERT_EQ(answer["rows"]["Grid"]["rows"].size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(session.handleEvent(1, click), first);
    EXPECT_EQ(session.handleEvent(1, click), first);
    EXPECT_EQ(form.runs, 1);

    // The next request runs; the earlier one, arriving late, is refused.
    const json next = {{"seq", 2}, {"event", {{"type", "click"}, {"control", "Load"}}}};
    session.handleEvent(2, next);
    EXPECT_EQ(form.runs, 2);
    const json late = json::parse(session.handleEvent(1, click));
    EXPECT_TRUE(late["main"].contains("error"));
    EXPECT_EQ(form.runs, 2);
  }
}

// Rows too many to share are written by several threads into parts of the answer: the answer with
// its parts in their places is the very text one thread writes, in a first answer and in the same
// answer again.
TEST(Session, RowsWrittenInPartsMakeTheAnswerOneThreadWrites) {
  static constexpr int kRows = 120000;
  auto answer = [](bool apart) {
    web::Session session("0123456789abcdef0123456789abcdef");
    auto owned = std::make_unique<GridForm>(kRows);
    GridForm &form = *owned;
    session.setForm(std::move(owned));
    form.renderFull();
    form.setSharedPartsApart(apart);
    const json click = {{"seq", 1}, {"event", {{"type", "click"}, {"control", "Load"}}}};
    std::vector<std::string> texts;
    std::size_t parts = 0;
    for (int time = 0; time < 2; ++time) {
      const std::string text = session.handleEvent(1, click);
      const std::vector<web::SharedPart> shared = form.takeSharedParts();
      parts = shared.size();
      texts.push_back(web::Splice(text, shared));
    }
    EXPECT_EQ(texts[0], texts[1]) << "the same answer again";
    return std::pair(texts[0], parts);
  };
  const auto [whole, none] = answer(false);
  const auto [spliced, parts] = answer(true);
  EXPECT_EQ(none, 0u);
  if (std::thread::hardware_concurrency() > 1) {
    EXPECT_GT(parts, 1u);
  }
  EXPECT_TRUE(spliced == whole);
  EXPECT_EQ(json::parse(whole)["rows"]["Grid"]["rows"].size(), static_cast<std::size_t>(kRows));
}

} // namespace
