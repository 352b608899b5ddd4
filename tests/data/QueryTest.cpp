#include "data/Query.h"
#include "data/Statements.h"
#include "base/JsonString.h"
#include "support/TempFolder.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <vector>

namespace {

using Row = std::vector<std::string>;

class QueryTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection.open(dir.definition());
    query.setConnection(&connection);
  }

  void addEquipment(const std::array<std::string, 8> &values) {
    const auto statement = data::sql::insertEquipment(values);
    query.execSQL(statement.text, statement.params);
  }
  void addThree() {
    addEquipment({"电脑", "X1", "2020-01-01", "联想", "100", "在用", "财务部", "一"});
    addEquipment({"电脑", "X2", "2020-02-02", "联想", "200", "在用", "技术部", "二"});
    addEquipment({"打印机", "P3", "2020-03-03", "惠普", "300", "报废", "财务部", "三"});
  }

  // The table as stored, read past the query object so its own bookkeeping cannot hide a fault.
  std::vector<Row> stored() {
    SQLite::Statement select(connection.db(), "SELECT * FROM MainTable ORDER BY UUID");
    std::vector<Row> rows;
    while (select.executeStep()) {
      Row row;
      for (int i = 0; i < select.getColumnCount(); ++i)
        row.push_back(select.getColumn(i).getString());
      rows.push_back(std::move(row));
    }
    return rows;
  }

  std::vector<std::int64_t> keysInOrder() {
    std::vector<std::int64_t> keys;
    for (int row = 0; row < query.recordCount(); ++row)
      keys.push_back(query.keyOf(row));
    return keys;
  }

  TempFolder dir;
  data::Process process;
  data::Connection connection{process};
  data::Query query;
};

// A second session on the same file: its own connection and query.
class TwoSessionsTest : public QueryTest {
protected:
  void SetUp() override {
    QueryTest::SetUp();
    theirConnection.open(dir.definition());
    theirs.setConnection(&theirConnection);
  }

  data::Connection theirConnection{process};
  data::Query theirs;
};

TEST_F(QueryTest, PostUpdatesOneColumnOfOneRowByKey) {
  addThree();
  const auto before = stored();
  query.open(data::sql::A6);
  query.setRecNo(1);
  const auto generation = query.generation();
  query.edit();
  query.setField("设备型号", "X2-改");
  EXPECT_EQ(query.asString("设备型号"), "X2-改"); // the pending value reads back before post
  query.post();

  EXPECT_FALSE(query.editing());
  EXPECT_EQ(query.generation(), generation); // same rows: a grid need not send them again
  EXPECT_EQ(query.cell(1, 2), "X2-改");
  auto expected = before;
  expected[1][2] = "X2-改";
  EXPECT_EQ(stored(), expected);
}

TEST_F(QueryTest, PostOfARecordDeletedMeanwhileIsAnErrorNotASilentSuccess) {
  addThree();
  query.open(data::sql::A6);
  query.setRecNo(1);
  const auto generation = query.generation();
  // Another session deletes the record this result still shows.
  data::Connection other{process};
  other.open(dir.definition());
  other.db().exec("DELETE FROM MainTable WHERE UUID = 2");

  query.edit();
  query.setField("设备型号", "changed");
  try {
    query.post();
    FAIL() << "a post that wrote nothing must not pass";
  } catch (const data::RecordChanged &e) {
    EXPECT_EQ(std::string(e.what()), "记录 2 已不存在（可能已被其他用户删除），修改没有保存");
  }
  // The record leaves the result (and so a grid on it), and nothing stays pending.
  EXPECT_FALSE(query.editing());
  EXPECT_EQ(query.recordCount(), 2);
  EXPECT_FALSE(query.locate(2));
  EXPECT_NE(query.generation(), generation);
}

// Another session replaced the register (an import) with records under the same keys; this result
// still shows the old ones. Its writes must not land on records it never showed: nothing is
// written, and the rows show what is stored now.
TEST_F(QueryTest, WritesOfAResultOlderThanTheRecordLandNowhere) {
  addThree();
  addEquipment({"电脑", "X4", "2020-04-04", "联想", "400", "在用", "技术部", "四"});
  query.open(data::sql::A6);
  data::Connection other{process};
  other.open(dir.definition());
  other.db().exec("DELETE FROM MainTable");
  other.db().exec("INSERT INTO MainTable VALUES (3, '新', 'N3', '', '', '', '', '', ''), "
                  "(4, '新', 'N4', '', '', NULL, '', '', '')");
  const auto replaced = stored();

  // Of several rows, one changed: none is deleted, not even the one gone already.
  EXPECT_THROW(query.deleteRows({0, 2}), data::RecordChanged);
  EXPECT_EQ(stored(), replaced);
  EXPECT_EQ(query.recordCount(), 4);
  EXPECT_EQ(query.cell(2, 2), "N3"); // the row as stored now

  query.setRecNo(3); // key 4
  query.edit();
  query.setField("备注", "旧页面的修改");
  EXPECT_THROW(query.post(), data::RecordChanged);
  EXPECT_EQ(query.cell(3, 2), "N4");
  EXPECT_TRUE(query.isNull(3, 5));
  query.cancel();

  other.db().exec("UPDATE MainTable SET 设备型号 = 'N3b' WHERE UUID = 3");
  query.setRecNo(2); // key 3
  EXPECT_THROW(query.deleteCurrent(), data::RecordChanged);
  EXPECT_EQ(query.cell(2, 2), "N3b");
  EXPECT_EQ(stored().size(), 2u);

  // Now that the rows show what is stored, the same writes go through; a null compares as null.
  query.setRecNo(2);
  query.edit();
  query.setField("备注", "看过之后");
  query.post();
  query.setRecNo(3);
  query.deleteCurrent();
  query.deleteRows({0, 1}); // keys 1 and 2, gone already: what the user asked for
  EXPECT_EQ(stored(), (std::vector<Row>{{"3", "新", "N3b", "", "", "", "", "", "看过之后"}}));
  EXPECT_EQ(keysInOrder(), (std::vector<std::int64_t>{3}));
}

// A zero character ends the text for most readers and cannot be exported: no write stores one.
TEST_F(QueryTest, AValueHoldingAZeroCharacterIsNeverStored) {
  addThree();
  const auto before = stored();
  const std::string zero("a\0b", 3);
  EXPECT_THROW(addEquipment({"电脑", zero, "", "", "", "", "", ""}), data::Error);
  query.open(data::sql::A6);
  query.edit();
  query.setField("设备型号", zero);
  EXPECT_THROW(query.post(), data::Error);
  EXPECT_EQ(stored(), before);
}

TEST_F(QueryTest, PostWritesSeveralFieldsAndQuotesText) {
  addThree();
  query.open(data::sql::A7);
  query.last();
  query.edit();
  query.setField("备注", "含\"引号\"和'单引号'");
  query.setField("购入初值", "0300");
  query.post();
  auto rows = stored();
  EXPECT_EQ(rows[2][5], "0300"); // TEXT column: kept exactly as typed
  EXPECT_EQ(rows[2][8], "含\"引号\"和'单引号'");
  EXPECT_EQ(rows[0][8], "一");
}

TEST_F(QueryTest, FailedPostStaysInEditState) {
  addThree();
  connection.db().exec("CREATE TRIGGER refuse BEFORE UPDATE ON MainTable "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  query.open(data::sql::A6);
  query.edit();
  query.setField("备注", "新");
  EXPECT_THROW(query.post(), SQLite::Exception);
  EXPECT_TRUE(query.editing());
  EXPECT_EQ(query.cell(0, 8), "一");
  query.cancel();
  EXPECT_FALSE(query.editing());
  EXPECT_EQ(query.asString("备注"), "一");
}

TEST_F(QueryTest, EditRequiresStateAndKey) {
  addThree();
  query.open("SELECT 设备类型, 备注 FROM MainTable");
  EXPECT_EQ(query.keyField(), -1);
  EXPECT_THROW(query.setField("备注", "x"), data::Error); // not editing
  query.edit();
  EXPECT_THROW(query.setField("备注", "x"), data::Error);
  EXPECT_THROW(query.post(), data::Error);
  EXPECT_THROW(query.deleteCurrent(), data::Error);

  query.open("SELECT * FROM MainTable WHERE 1<>1");
  EXPECT_THROW(query.edit(), data::Error); // no current row
}

TEST_F(QueryTest, KeyFieldComesFromTheTablesIntegerPrimaryKey) {
  addThree();
  query.execSQL("INSERT INTO ZD_Org (Organize) VALUES ('财务部')");
  query.execSQL("INSERT INTO ZD_Item (ItemName) VALUES ('电脑')");
  const struct {
    const char *sql;
    int keyField;
  } cases[] = {
      {data::sql::A6, 0},
      {data::sql::A1, 1},
      {data::sql::A8, 0}, // "id" in the select, ID in the table
      {data::sql::A11, 0},
      {"SELECT 备注, UUID AS k FROM MainTable", 1},
      {"SELECT UUID + 0 AS k, 备注 FROM MainTable", -1},
      {"SELECT 备注 FROM MainTable", -1},
      {"SELECT m.UUID, o.ID FROM MainTable m JOIN ZD_Org o ON o.Organize = m.所属部门", 0},
  };
  for (const auto &c : cases) {
    query.open(c.sql);
    EXPECT_EQ(query.keyField(), c.keyField) << c.sql;
  }
}

TEST_F(QueryTest, DeleteCurrentRemovesThatRowAndMovesOn) {
  addThree();
  query.open(data::sql::A6);
  query.setRecNo(1);
  auto generation = query.generation();
  query.deleteCurrent();
  EXPECT_NE(query.generation(), generation);
  EXPECT_EQ(keysInOrder(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(query.recNo(), 1); // the following row took its place
  EXPECT_EQ(query.asInteger("UUID"), 3);
  EXPECT_FALSE(query.eof());
  auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[1][0], "3");

  query.deleteCurrent(); // the last row: the new last one becomes current
  EXPECT_EQ(query.recNo(), 0);
  EXPECT_EQ(query.asInteger("UUID"), 1);
  query.deleteCurrent();
  EXPECT_EQ(query.recNo(), -1);
  EXPECT_TRUE(query.eof());
  EXPECT_TRUE(stored().empty());
  EXPECT_THROW(query.deleteCurrent(), data::Error);
}

TEST_F(QueryTest, DeleteRowsRemovesExactlyTheGivenRowsInOnePass) {
  for (int i = 0; i < 3; ++i)
    addThree(); // keys 1..9
  query.open(data::sql::A6);
  query.deleteRows({7, 0, 3, 3, 8}); // any order, repeats ignored, first and last included
  EXPECT_EQ(keysInOrder(), (std::vector<std::int64_t>{2, 3, 5, 6, 7}));
  EXPECT_EQ(stored().size(), 5u);
  // The cells moved with their rows: row 2 is record 5, the second of the second three.
  EXPECT_EQ(query.cell(2, 2), "X2");
  EXPECT_EQ(query.cell(4, 0), "7");
  EXPECT_EQ(query.recNo(), 0);
  EXPECT_THROW(query.deleteRows({5}), data::Error);
  query.deleteRows({});
  EXPECT_EQ(keysInOrder().size(), 5u);
}

TEST_F(QueryTest, DeleteRowsIsAllOrNothing) {
  addThree();
  connection.db().exec("CREATE TRIGGER keep3 BEFORE DELETE ON MainTable WHEN old.UUID = 3 "
                       "BEGIN SELECT RAISE(ABORT, 'kept'); END");
  query.open(data::sql::A6);
  const auto generation = query.generation();
  EXPECT_THROW(query.deleteRows({0, 2}), SQLite::Exception);
  EXPECT_EQ(stored().size(), 3u);
  EXPECT_EQ(keysInOrder(), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(query.generation(), generation);
}

TEST_F(QueryTest, EquipmentKeysAreNotReusedAfterDeletingTheLast) {
  addThree();
  query.open(data::sql::A6);
  query.last();
  query.deleteCurrent();
  addEquipment({"电脑", "X4", "", "", "", "", "", ""});
  query.open(data::sql::A6);
  EXPECT_EQ(keysInOrder(), (std::vector<std::int64_t>{1, 2, 4}));
}

TEST_F(QueryTest, NavigationLikeADataset) {
  EXPECT_THROW(query.first(), data::Error);
  EXPECT_THROW(query.next(), data::Error);
  EXPECT_THROW(query.last(), data::Error);
  EXPECT_THROW(query.setRecNo(0), data::Error);
  EXPECT_TRUE(query.eof());

  query.open(data::sql::A4); // empty
  EXPECT_TRUE(query.active());
  EXPECT_EQ(query.recNo(), -1);
  EXPECT_TRUE(query.eof());
  for (auto move : {&data::Query::first, &data::Query::next, &data::Query::last}) {
    (query.*move)();
    EXPECT_TRUE(query.eof());
    EXPECT_EQ(query.recNo(), -1);
  }
  EXPECT_THROW(query.asString("UUID"), data::Error);
  EXPECT_FALSE(query.locate(1));

  addThree();
  query.open(data::sql::A6);
  EXPECT_EQ(query.recNo(), 0);
  EXPECT_FALSE(query.eof());
  std::vector<std::string> seen;
  for (query.first(); !query.eof(); query.next())
    seen.push_back(query.asString("设备型号"));
  EXPECT_EQ(seen, (std::vector<std::string>{"X1", "X2", "P3"}));
  EXPECT_EQ(query.recNo(), 2); // past the end stays on the last row
  EXPECT_EQ(query.asString("设备型号"), "P3");
  query.first();
  EXPECT_EQ(query.recNo(), 0);
  query.last();
  EXPECT_FALSE(query.eof());
  EXPECT_EQ(query.recNo(), 2);
  EXPECT_THROW(query.setRecNo(3), data::Error);
  EXPECT_THROW(query.setRecNo(-1), data::Error);

  EXPECT_TRUE(query.locate(2));
  EXPECT_EQ(query.recNo(), 1);
  EXPECT_FALSE(query.locate(99));
  EXPECT_EQ(query.recNo(), 1);

  query.close();
  EXPECT_TRUE(query.eof());
  EXPECT_EQ(query.recordCount(), 0);
  EXPECT_THROW(query.first(), data::Error);
}

TEST_F(QueryTest, FieldLookupAndValues) {
  query.execSQL("INSERT INTO ZD_Item (ItemName) VALUES (' 电脑 ')");
  query.execSQL("INSERT INTO ZD_Item (ItemName) VALUES (NULL)");
  query.open("SELECT ID, ItemName, 1.5 AS r, -7 AS i FROM ZD_Item ORDER BY ID");
  EXPECT_EQ(query.fieldIndex("id"), 0);
  EXPECT_EQ(query.fieldIndex("ITEMNAME"), 1);
  EXPECT_EQ(query.asInteger("id"), 1);
  EXPECT_EQ(query.asString("itemname"), " 电脑 ");
  EXPECT_EQ(query.asString("r"), "1.5");
  EXPECT_EQ(query.asInteger("I"), -7);
  EXPECT_EQ(query.fields()[0].table, "ZD_Item");
  EXPECT_EQ(query.fields()[2].table, "");
  try {
    query.asString("名称");
    FAIL() << "unknown field accepted";
  } catch (const data::Error &error) {
    EXPECT_NE(std::string(error.what()).find("名称"), std::string::npos) << error.what();
  }
  EXPECT_THROW(query.asInteger("ItemName"), data::Error); // text is not a number

  query.next();
  EXPECT_TRUE(query.isNull(1, 1));
  EXPECT_FALSE(query.isNull(1, 0));
  EXPECT_EQ(query.asString("ItemName"), "");
}

TEST_F(QueryTest, FailedOpenLeavesTheQueryClosed) {
  addThree();
  const std::vector<std::pair<std::string, std::vector<data::Param>>> failing{
      {"SELECT nothing FROM MainTable", {}},
      {"SELECT * FROM NoSuchTable", {}},
      {"SELECT * FROM MainTable WHERE UUID = ?", {std::int64_t{1}, std::int64_t{2}}},
      // fails while stepping, after some rows were read
      {"SELECT CASE WHEN UUID < 3 THEN UUID ELSE abs(-9223372036854775807 - 1) END FROM MainTable "
       "ORDER BY UUID",
       {}},
  };
  for (const auto &[sql, params] : failing) {
    query.open(data::sql::A6);
    ASSERT_TRUE(query.active());
    EXPECT_THROW(query.open(sql, params), SQLite::Exception) << sql;
    EXPECT_FALSE(query.active()) << sql;
    EXPECT_EQ(query.recordCount(), 0) << sql;
    EXPECT_EQ(query.fieldCount(), 0) << sql;
    EXPECT_EQ(query.recNo(), -1) << sql;
    EXPECT_THROW(query.first(), data::Error) << sql;
  }

  data::Query unconnected;
  EXPECT_THROW(unconnected.open(data::sql::A6), data::Error);
  EXPECT_FALSE(unconnected.active());
}

TEST_F(QueryTest, ParamsBindEachKind) {
  query.open("SELECT ? IS NULL, ?, ?, ?", {nullptr, std::int64_t{-42}, 0.25, std::string("文本")});
  EXPECT_EQ(query.cell(0, 0), "1");
  EXPECT_EQ(query.cell(0, 1), "-42");
  EXPECT_EQ(query.cell(0, 2), "0.25");
  EXPECT_EQ(query.cell(0, 3), "文本");
}

TEST_F(QueryTest, GenerationChangesOnOpenCloseAndExec) {
  auto generation = query.generation();
  query.open(data::sql::A1);
  EXPECT_NE(query.generation(), generation);
  generation = query.generation();
  query.execSQL("INSERT INTO ZD_Item (ItemName) VALUES ('x')");
  EXPECT_FALSE(query.active());
  EXPECT_NE(query.generation(), generation);
  generation = query.generation();
  query.close();
  EXPECT_NE(query.generation(), generation);
}

// Sessions opening the same select on an unchanged database share one reading, and whatever
// commits after it (another connection of the process, or one outside it) makes the next open read
// again. A reading kept past a commit would show users a register that is no longer there.
TEST_F(TwoSessionsTest, SessionsShareOneReadingUntilAnyoneCommits) {
  addThree();

  query.open(data::sql::A6);
  theirs.open(data::sql::A6);
  const auto mine = query.sharedText();
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 1u);
  EXPECT_EQ(theirs.sharedText(), mine); // one reading, one text made of it

  // A writer that is not one of ours, as another program would be.
  sqlite3 *outside = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file().c_str(), &outside), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(outside, "UPDATE MainTable SET 设备型号='外改' WHERE UUID=1", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(outside);
  theirs.open(data::sql::A6);
  ASSERT_TRUE(theirs.locate(1));
  EXPECT_EQ(theirs.asString("设备型号"), "外改");
  ASSERT_TRUE(query.locate(1));
  EXPECT_EQ(query.asString("设备型号"), "X1"); // what this session was shown, until it asks again

  query.execSQL("UPDATE MainTable SET 设备型号='内改' WHERE UUID=2");
  theirs.open(data::sql::A6);
  ASSERT_TRUE(theirs.locate(2));
  EXPECT_EQ(theirs.asString("设备型号"), "内改");

  // The values are part of what is shared: the same text with an integer or a text bound differs.
  query.open("SELECT typeof(?)", {std::int64_t{1}});
  theirs.open("SELECT typeof(?)", {std::string("1")});
  EXPECT_EQ(query.cell(0, 0), "integer");
  EXPECT_EQ(theirs.cell(0, 0), "text");

  // Inside a transaction a connection sees its own uncommitted rows; nobody else may get them.
  {
    SQLite::Transaction transaction(theirConnection.db());
    theirConnection.db().exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (99, '未提交')");
    theirs.open(data::sql::A6);
    EXPECT_EQ(theirs.recordCount(), 4);
    query.open(data::sql::A6);
    EXPECT_EQ(query.recordCount(), 3);
  }
  theirs.open(data::sql::A6);
  EXPECT_EQ(theirs.recordCount(), 3);
}

// A reading of several chunks gets the grid's texts written while it is still being read: each text
// is its chunk's rows, to the last one. Only a kept reading holds texts; one read for itself (here
// inside a transaction) holds none, so nobody is handed rows nobody else may see.
TEST_F(TwoSessionsTest, TextsWrittenDuringTheReadingAreItsRowsAndOnlyAKeptReadingHoldsThem) {
  connection.db().exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO MainTable (UUID, 设备类型, 设备型号, 备注) "
      "SELECT i, '台式电脑', '型号\"' || i, CASE WHEN i % 7 = 0 THEN NULL ELSE '备注' END FROM n");
  query.open(data::sql::A6);
  const auto texts = query.sharedText();
  ASSERT_TRUE(texts);
  ASSERT_GE(texts->size(), 3u);
  std::string written, expected;
  for (const auto &text : *texts)
    written += (written.empty() ? "" : ",") + text->text();
  for (int row = 0; row < query.recordCount(); ++row) {
    expected += row ? ",[" : "[";
    for (int field = 0; field < query.fieldCount(); ++field) {
      if (field)
        expected += ',';
      if (query.isNull(row, field))
        expected += "null";
      else
        base::AppendJsonString(expected, query.cell(row, field));
    }
    expected += ']';
  }
  EXPECT_EQ(query.recordCount(), 3000);
  EXPECT_TRUE(written == expected);

  SQLite::Transaction transaction(theirConnection.db());
  theirConnection.db().exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (3001, '未提交')");
  theirs.open(data::sql::A6);
  EXPECT_EQ(theirs.recordCount(), 3001);
  EXPECT_FALSE(theirs.sharedText());
}

// A shared reading changed by one session (an edit, deleted rows) changes for that session alone;
// the others keep what they were shown, and nothing made of the unchanged rows is used for it.
TEST_F(TwoSessionsTest, ChangesToASharedReadingStayWithTheSessionThatMadeThem) {
  addThree();
  query.open(data::sql::A6);
  theirs.open(data::sql::A6);

  query.setRecNo(0);
  query.edit();
  query.setField("设备型号", "改过");
  query.post();
  query.deleteRows({2});
  EXPECT_FALSE(query.sharedText());
  EXPECT_EQ(query.recordCount(), 2);
  EXPECT_EQ(query.cell(0, 2), "改过");

  EXPECT_EQ(theirs.recordCount(), 3);
  EXPECT_EQ(theirs.cell(0, 2), "X1");
  EXPECT_EQ(theirs.cell(2, 2), "P3");
  theirs.open(data::sql::A6);
  EXPECT_EQ(theirs.recordCount(), 2);
  EXPECT_EQ(theirs.cell(0, 2), "改过");
}

} // namespace
