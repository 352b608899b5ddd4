#include "data/ResultSet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Every cell of the set as text, nulls as "<null>", so one comparison shows the whole state.
std::vector<Row> Contents(const data::ResultSet &set) {
  std::vector<Row> rows;
  for (int r = 0; r < set.rowCount(); ++r) {
    Row row;
    for (int c = 0; c < set.columns(); ++c)
      row.push_back(set.isNull(r, c) ? "<null>" : std::string(set.text(r, c)));
    rows.push_back(std::move(row));
  }
  return rows;
}

void Add(data::ResultSet &set, const Row &row) {
  set.beginRow();
  for (const std::string &cell : row)
    if (cell == "<null>")
      set.addNull();
    else
      set.addCell(cell);
}

// Lengths around the one-byte boundary (254, 255, 256) and far past it, where a length that lost
// its high bytes would shift every later cell of the row.
TEST(ResultSet, CellsOfEveryLengthReadBackInPlace) {
  const std::string at254(254, 'a'), at255(255, 'b'), at256(256, 'c'), huge(70000, 'd');
  const std::vector<Row> rows = {
      {"1", at254, "设备", ""}, {"2", at255, "<null>", at256}, {"3", huge, "尾", "<null>"}};
  data::ResultSet set;
  set.reset(4);
  for (const Row &row : rows)
    Add(set, row);
  set.shrink();
  EXPECT_EQ(Contents(set), rows);
  EXPECT_TRUE(set.isNull(1, 2));
  EXPECT_FALSE(set.isNull(0, 3)); // an empty text is not null
}

// Many rows fill several blocks, and a row larger than a block gets one of its own: a row cut at a
// block's end, or a start offset that no longer fits, would read another row's bytes.
TEST(ResultSet, RowsAcrossBlocksAndRowsLargerThanABlock) {
  std::vector<Row> rows;
  for (int i = 0; i < 9000; ++i)
    rows.push_back(
        {std::to_string(i), std::string(100 + i % 300, static_cast<char>('a' + i % 26))});
  rows.insert(rows.begin() + 4000, Row{"big", std::string(1536 * 1024, 'z')});
  rows.push_back({"bigger", std::string(3 * 1024 * 1024, 'y')});
  rows.push_back({"after", "尾"});
  data::ResultSet set;
  set.reset(2);
  for (const Row &row : rows)
    Add(set, row);
  set.shrink();
  EXPECT_EQ(Contents(set), rows);

  const std::string value = "改";
  set.rewriteRow(4000, {nullptr, &value});
  rows[4000][1] = value;
  EXPECT_EQ(Contents(set), rows);
}

// A rewritten row moves as a whole; the rows around it must not notice, and rewriting the same
// row again (now living in the rewritten text) and erasing rows around it must keep it intact.
TEST(ResultSet, RewriteAndEraseKeepEveryOtherRow) {
  const std::string longText(300, 'x');
  data::ResultSet set;
  set.reset(3);
  Add(set, {"1", "一", "<null>"});
  Add(set, {"2", longText, "二"});
  Add(set, {"3", "三", "叁"});

  const std::string changed = "改过的很长的值";
  set.rewriteRow(1, {nullptr, &changed, nullptr}); // long → short, others kept
  const std::string filled = "填";
  set.rewriteRow(0, {nullptr, nullptr, &filled}); // null → text
  EXPECT_EQ(Contents(set),
            (std::vector<Row>{{"1", "一", "填"}, {"2", changed, "二"}, {"3", "三", "叁"}}));

  set.rewriteRow(1, {nullptr, nullptr, &longText}); // short → long, a second time
  set.eraseRow(0);
  EXPECT_EQ(Contents(set), (std::vector<Row>{{"2", changed, longText}, {"3", "三", "叁"}}));
  set.eraseRow(1);
  set.eraseRow(0);
  EXPECT_EQ(set.rowCount(), 0);

  set.reset(1);
  Add(set, {"新"});
  EXPECT_EQ(Contents(set), (std::vector<Row>{{"新"}}));
}

// A set read again into the memory of the one before (a query opened again): fewer rows, then more
// rows with a row larger than a block. Lengths or starts of the old rows left behind in the reused
// vectors, or a spare block too small for the row it was given, would show up in the new cells.
TEST(ResultSet, ReadAgainIntoTheMemoryOfTheSetBefore) {
  auto rowsOf = [](int count, char fill) {
    std::vector<Row> rows;
    for (int i = 0; i < count; ++i)
      rows.push_back(
          {std::to_string(i), std::string(200 + i % 500, fill), i % 7 ? "设备" : "<null>"});
    return rows;
  };
  data::ResultSet set;
  set.reset(3);
  for (const Row &row : rowsOf(12000, 'a'))
    Add(set, row);
  set.shrink();

  for (std::vector<Row> next : {rowsOf(3000, 'b'), rowsOf(15000, 'c')}) {
    if (next.size() > 10000)
      next.insert(next.begin() + 5000, Row{"big", std::string(1536 * 1024, 'z'), "<null>"});
    data::ResultSet old = std::move(set);
    set.reset(3);
    set.reuse(std::move(old));
    for (const Row &row : next)
      Add(set, row);
    set.shrink();
    EXPECT_EQ(Contents(set), next);
  }
}

} // namespace
