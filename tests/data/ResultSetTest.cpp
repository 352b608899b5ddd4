#include "data/ResultSet.h"

#include <gtest/gtest.h>

#include <algorithm>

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

// Reading remembers the chunk it found last, per thread: rows asked for backwards, in jumps, and
// from two sets in turn (chunked differently) must each still come from their own chunk.
TEST(ResultSet, RowsAskedForOutOfOrderAndFromTwoSetsInTurn) {
  std::vector<Row> small, large;
  data::ResultSet a, b;
  a.reset(2);
  b.reset(2);
  for (int i = 0; i < 5000; ++i) {
    small.push_back({std::to_string(i), "a" + std::to_string(i)});
    Add(a, small.back());
  }
  for (int i = 0; i < 700; ++i) {
    large.push_back({std::to_string(i), std::string(2000 + i, static_cast<char>('k' + i % 7))});
    Add(b, large.back());
  }
  a.shrink();
  b.shrink();
  for (int row = 4999; row >= 0; --row)
    ASSERT_EQ(a.text(row, 1), small[row][1]);
  for (int step = 0; step < 5000; ++step) {
    const int jump = (step * 1237) % 5000;
    ASSERT_EQ(a.text(jump, 0), small[jump][0]);
  }
  for (int step = 0; step < 5000; ++step) {
    const int row = step % 5000, other = (step * 31) % 700;
    ASSERT_EQ(a.text(row, 1), small[row][1]);
    ASSERT_EQ(b.text(other, 1), large[other][1]);
  }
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

// One column of many rows given one value (a change of many records): it reads back on those rows
// only, over null, after rows were erased (rows counted as they are now, not as read), and in
// order with rows rewritten whole before and after it.
TEST(ResultSet, AColumnOfManyRowsRewrittenInOrderWithWholeRows) {
  data::ResultSet set;
  set.reset(3);
  for (int i = 0; i < 6; ++i)
    Add(set, {std::to_string(i), i == 2 ? "<null>" : "旧", "x"});
  set.eraseRow(0); // rows now 1..5
  const std::string edited = "编辑", bulk = "批量", later = "再改";
  set.rewriteRow(0, {nullptr, &edited, nullptr}); // record 1, before the change of many
  set.rewriteColumn({0, 1, 3}, 1, bulk);           // records 1, 2 (null) and 4
  EXPECT_EQ(Contents(set), (std::vector<Row>{{"1", bulk, "x"},
                                             {"2", bulk, "x"},
                                             {"3", "旧", "x"},
                                             {"4", bulk, "x"},
                                             {"5", "旧", "x"}}));
  set.rewriteRow(3, {nullptr, nullptr, &later}); // record 4 keeps its changed column
  set.rewriteColumn({1}, 1, later);               // a later change over an earlier
  set.eraseRow(0);
  EXPECT_EQ(Contents(set), (std::vector<Row>{{"2", later, "x"},
                                             {"3", "旧", "x"},
                                             {"4", bulk, later},
                                             {"5", "旧", "x"}}));
}

// Rows read into chunks: a chunk ends at its row or byte limit, a row larger than a chunk's bytes
// gets a chunk of its own, and the chunks' texts, one after another, are the grid's JSON of every
// row. A row cut at a chunk's end, a start offset off by a chunk, or a text made of another
// chunk's rows would show up here.
TEST(ResultSet, ChunksHoldEveryRowAndTheirTextsAreTheRows) {
  std::vector<Row> rows;
  for (int i = 0; i < 3000; ++i)
    rows.push_back({std::to_string(i), std::string(100 + i % 900, static_cast<char>('a' + i % 26)),
                    i % 7 ? "设备\"<b>\n" : "<null>"});
  rows.insert(rows.begin() + 1500,
              Row{"big", std::string(data::ResultSet::kChunkBytes + 10, 'z'), "<null>"});
  data::ResultSet set;
  set.reset(3);
  for (const Row &row : rows)
    Add(set, row);
  set.shrink();
  EXPECT_EQ(Contents(set), rows);

  data::ResultSet reader;
  const auto published = set.publish();
  reader.adopt(published);
  EXPECT_EQ(Contents(reader), rows);
  EXPECT_FALSE(reader.sharedText()); // rows nobody keeps keep no text
  published->keepText(true);
  const auto texts = reader.sharedText();
  ASSERT_TRUE(texts);
  EXPECT_GT(texts->size(), 3000 / data::ResultSet::kChunkRows);
  for (const auto &chunk : published->chunks())
    EXPECT_LE(chunk->rowCount(), data::ResultSet::kChunkRows);
  std::string joined, expected;
  for (const auto &text : *texts)
    joined += (joined.empty() ? "" : ",") + text->text();
  for (const Row &row : rows) {
    expected += expected.empty() ? "[" : ",[";
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c)
        expected += ',';
      if (row[c] == "<null>")
        expected += "null";
      else
        data::AppendJsonString(expected, row[c]);
    }
    expected += ']';
  }
  EXPECT_EQ(joined, expected);
  EXPECT_NE(expected.find("\"\\u003cb\\u003e\\n\""), std::string::npos);

  // A set that changed its rows writes its own text; the others keep the shared one.
  data::ResultSet other;
  other.adopt(published);
  other.eraseRow(0);
  EXPECT_FALSE(other.sharedText());
  EXPECT_EQ(reader.sharedText(), texts);
  published->keepText(false);
  EXPECT_FALSE(reader.sharedText());
}

} // namespace

namespace {

// The grid's JSON of rows [first, first + count), written cell by cell as a grid writes them.
std::string JsonOf(const data::ResultSet &set, int first, int count) {
  std::string out;
  for (int r = first; r < std::min(first + count, set.rowCount()); ++r) {
    out += r > first ? ",[" : "[";
    for (int c = 0; c < set.columns(); ++c) {
      if (c)
        out += ',';
      if (set.isNull(r, c))
        out += "null";
      else
        data::AppendJsonString(out, set.text(r, c));
    }
    out += ']';
  }
  return out;
}

// Rows written chunk by chunk are the rows written cell by cell, wherever the range begins and
// ends among the chunks: a cell walk that lost its place at a long cell or a null, or a range that
// left out or repeated the rows around a chunk's edge, would show here.
TEST(ResultSet, RowsWrittenChunkByChunkAreThoseWrittenCellByCell) {
  data::ResultSet set;
  set.reset(3);
  for (int i = 0; i < 2500; ++i)
    Add(set, {std::to_string(i), i % 7 ? "设备 \"" + std::to_string(i) + "\" <x>" : "<null>",
              i % 5 ? std::string(i % 3 ? 10 : 300, 'a') : ""});
  set.shrink();
  const int n = set.rowCount();
  const int chunk = static_cast<int>(data::ResultSet::kChunkRows);
  const std::vector<std::pair<int, int>> ranges = {
      {0, n}, {0, 1}, {5, chunk}, {chunk, chunk}, {chunk - 1, 2}, {2000, 1000}, {n, 10}, {17, 0}};
  for (const auto &[first, count] : ranges) {
    std::string out = "head:";
    ASSERT_TRUE(
        set.appendJson(out, static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
    EXPECT_TRUE(out == "head:" + JsonOf(set, first, count)) << first << " +" << count;
  }

  // Rows changed in this set alone are not in its chunks: the caller writes them itself.
  data::ResultSet shown;
  shown.adopt(set.publish());
  shown.eraseRow(3);
  std::string out;
  EXPECT_FALSE(shown.appendJson(out, 0, 10));
  EXPECT_TRUE(out.empty());
}

} // namespace
