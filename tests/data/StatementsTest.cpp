/*
 * Checks the SQL that the statement builders produce in two ways: by running it on a real database
 * in a temporary folder, and by comparing its text and parameters where the exact wording or order
 * matters. Each test starts with its own empty fixture, fills the tables through the same
 * builders, then reads back through one shared query object. Names that go into the SQL text
 * itself, such as a table, cannot be bound as parameters, so several tests expect the builder to
 * throw before a statement exists.
 */
#include "data/Statements.h"
#include "data/Query.h"
#include "data/Schema.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using data::sql::MainFilter;

// Members are destroyed in reverse order, so the query goes before its connection, the connection
// before the process it was built from, and the folder last. Keep that order when adding a member.
class StatementsTest : public ::testing::Test {
protected:
  void SetUp() override {
    connection.open(dir.definition());
    query.setConnection(&connection);
  }
  void run(const data::sql::Statement &statement) {
    query.execSQL(statement.text, statement.params);
  }
  // Keys come back in the order the select yields them, so comparing the list also checks the
  // sorting. Opening reuses the shared query, so rows read earlier through it are gone afterwards.
  std::vector<std::int64_t> keys(const data::sql::Statement &statement) {
    query.open(statement.text, statement.params);
    std::vector<std::int64_t> result;
    for (query.first(); !query.eof(); query.next())
      result.push_back(query.asInteger("UUID"));
    return result;
  }

  TempFolder dir;
  data::Process process;
  data::Connection connection{process};
  data::Query query;
};

TEST_F(StatementsTest, SelectEquipmentFilters) {
  // Inserted out of key order on purpose, so "by key" is not just insertion order.
  run(data::sql::insertRow("MainTable", {"3", "打印机", "HP LaserJet", "2020-11-11", "惠普", "200",
                                         "在用", "财务部", "axb"}));
  // The four records differ in small ways that the cases depend on: key 4 has a type with a
  // trailing space, which an exact match must refuse, and "100.0" as its value, which must not
  // equal the number 100 because the stored text is "100" only in key 1.
  run(data::sql::insertRow("MainTable", {"1", "电脑", "ThinkPad X1", "2020-01-05", "联想", "100",
                                         "在用", "财务部", "50%折扣"}));
  run(data::sql::insertRow("MainTable", {"2", "电脑", "Think_Pad", "2021-03-01", "联想'北京'",
                                         "100.5", "报废", "技术部", "a_b"}));
  run(data::sql::insertRow("MainTable", {"4", "电脑 ", "thinkpad T14", "2022-01-05", "O'Brien",
                                         "100.0", "在用", "技术部", ""}));

  // Each case sets only its own filters; the rest stay absent.
  using Set = void (*)(MainFilter &);
  // In a contains filter, the wildcards of LIKE stay active. "Thin_P" finds "ThinkPad X1" and
  // "thinkpad T14", the underscore standing for the k, but not "Think_Pad", where an underscore
  // follows the k instead of a P.
  const struct {
    const char *name;
    Set set;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"no filter", [](MainFilter &) {}, {1, 2, 3, 4}},
      {"type is exact", [](MainFilter &f) { f.type = "电脑"; }, {1, 2}},
      {"type is not contains", [](MainFilter &f) { f.type = "电"; }, {}},
      {"model contains, ASCII case ignored", [](MainFilter &f) { f.model = "THINKPAD"; }, {1, 4}},
      {"underscore matches any one character", [](MainFilter &f) { f.model = "Thin_P"; }, {1, 4}},
      {"percent matches anything", [](MainFilter &f) { f.remark = "%"; }, {1, 2, 3, 4}},
      {"underscore in remark", [](MainFilter &f) { f.remark = "a_b"; }, {2, 3}},
      {"quote is an ordinary character", [](MainFilter &f) { f.supplier = "'"; }, {2, 4}},
      {"date contains", [](MainFilter &f) { f.date = "2020"; }, {1, 3}},
      {"integer value equals stored text", [](MainFilter &f) { f.value = std::int64_t{100}; }, {1}},
      {"real value equals stored text", [](MainFilter &f) { f.value = 100.5; }, {2}},
      {"conditions combine with AND",
       [](MainFilter &f) {
         f.value = std::int64_t{200};
         f.state = "在用";
         f.org = "财务部";
       },
       {3}},
      {"no row meets all",
       [](MainFilter &f) {
         f.date = "2020";
         f.org = "技术部";
       },
       {}},
      {"state exact", [](MainFilter &f) { f.state = "报废"; }, {2}},
  };
  for (const auto &c : cases) {
    MainFilter filter;
    // A new filter for each case keeps conditions of the previous one from leaking in.
    c.set(filter);
    EXPECT_EQ(keys(data::sql::selectEquipment(filter)), c.expected) << c.name;
  }

  // Callers may rely on the column order, and the key must be recognised at index 0.
  query.open(data::sql::selectEquipment({}).text);
  std::vector<std::string> names;
  for (const auto &field : query.fields())
    names.push_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"UUID", "设备类型", "设备型号", "购入日期", "购入厂家",
                                             "购入初值", "设备状态", "所属部门", "备注"}));
  EXPECT_EQ(query.keyField(), 0);
}

TEST_F(StatementsTest, SelectEquipmentConditionOrder) {
  MainFilter all{.type = "t",
                 .model = "m",
                 .date = "d",
                 .supplier = "s",
                 .value = data::Param{std::int64_t{5}},
                 .state = "st",
                 .org = "o",
                 .remark = "r"};
  const auto statement = data::sql::selectEquipment(all);
  EXPECT_NE(statement.text.find(" WHERE 设备类型 = ? AND 设备型号 LIKE ? AND 购入日期 LIKE ? AND "
                                "购入厂家 LIKE ? AND 购入初值 = ? AND 设备状态 = ? AND 所属部门 = "
                                "? AND 备注 LIKE ? ORDER BY UUID ASC"),
            std::string::npos)
      << statement.text;
  // Parameters bind by position, so their order must match the question marks above. Contains
  // filters arrive wrapped, "m" as "%m%", while exact ones arrive unchanged and the number stays
  // an integer instead of becoming text.
  const std::vector<data::Param> expected{
      std::string("t"), std::string("%m%"), std::string("%d%"), std::string("%s%"),
      std::int64_t{5},  std::string("st"),  std::string("o"),   std::string("%r%")};
  EXPECT_EQ(statement.params, expected);
}

// Without a search or a range the statement stays the one the page has always run.
TEST_F(StatementsTest, SelectEquipmentTextWithoutSearchOrRange) {
  EXPECT_EQ(data::sql::selectEquipment({}).text,
            "SELECT UUID, 设备类型, 设备型号, 购入日期, 购入厂家, 购入初值, 设备状态, 所属部门, "
            "备注 FROM MainTable ORDER BY UUID ASC");
  // With the type absent, the date becomes the first condition and must follow WHERE directly,
  // without a leading AND.
  const auto statement = data::sql::selectEquipment(
      {.date = "2021", .value = data::Param{std::int64_t{5}}, .remark = "r"});
  EXPECT_EQ(statement.text,
            "SELECT UUID, 设备类型, 设备型号, 购入日期, 购入厂家, 购入初值, 设备状态, 所属部门, "
            "备注 FROM MainTable WHERE 购入日期 LIKE ? AND 购入初值 = ? AND 备注 LIKE ? ORDER BY "
            "UUID ASC");
}

TEST_F(StatementsTest, DictionaryStatements) {
  run(data::sql::insertEquipment({"PC", "", "", "", "", "在用", "财务部", ""}));
  for (const auto *dictionary : {&data::sql::kTypes, &data::sql::kStates, &data::sql::kOrgs})
    run(data::sql::insertEntry(*dictionary, "条目"));

  query.open(data::sql::inUse(data::sql::kTypes, "PC").text,
             data::sql::inUse(data::sql::kTypes, "PC").params);
  EXPECT_EQ(query.recordCount(), 1);
  const auto lower = data::sql::inUse(data::sql::kTypes, "pc"); // names compare case-sensitively
  query.open(lower.text, lower.params);
  EXPECT_EQ(query.recordCount(), 0);

  const struct {
    const data::sql::Dictionary *dictionary;
    std::vector<std::string> fields;
  } cases[] = {
      {&data::sql::kTypes, {"ItemName", "ID"}},
      {&data::sql::kStates, {"State", "ID"}},
      {&data::sql::kOrgs, {"ID", "Organize"}},
  };
  // The selected columns differ in order between dictionaries, with ID last in two and first in
  // the third, so the ID is read by name. It is 1 because each table holds just the one entry
  // added above.
  for (const auto &c : cases) {
    const auto statement = data::sql::findEntry(*c.dictionary, "条目");
    query.open(statement.text, statement.params);
    ASSERT_EQ(query.recordCount(), 1) << c.dictionary->table;
    std::vector<std::string> names;
    for (const auto &field : query.fields())
      names.push_back(field.name);
    EXPECT_EQ(names, c.fields);
    EXPECT_EQ(query.asString("ID"), "1");
  }

  // Table and column both exist here, so the database would accept the insert; the refusal has to
  // come from the builder.
  const data::sql::Dictionary forged{"MainTable", "备注", "备注"};
  EXPECT_THROW(data::sql::insertEntry(forged, "x"), data::Error);
}

TEST_F(StatementsTest, DeleteAllOnlyOnTheFourTables) {
  // The name matches whatever its case, and the statement carries the builder's own spelling
  // rather than the caller's.
  EXPECT_EQ(data::sql::deleteAll("zd_org").text, "DELETE FROM ZD_Org");
  for (const char *table : {"", "sqlite_master", "ZD_Org; DROP TABLE MainTable", "Main Table"})
    EXPECT_THROW(data::sql::deleteAll(table), data::Error) << table;
  try {
    data::sql::deleteAll("Other");
    FAIL();
  } catch (const data::Error &error) {
    EXPECT_STREQ(error.what(), "table not allowed: Other");
  }
  // A row goes in first, so that the count of zero proves the delete removed something.
  run(data::sql::insertEntry(data::sql::kOrgs, "a"));
  run(data::sql::deleteAll("ZD_ORG"));
  EXPECT_EQ(connection.db().execAndGet("SELECT count(*) FROM ZD_Org").getInt(), 0);
}

TEST_F(StatementsTest, InsertRowNeedsOneValuePerColumn) {
  // The insert names no columns, so values land by position and the key comes first, given as text
  // yet found by the number 7.
  run(data::sql::insertRow("ZD_State", {"7", "在用"}));
  EXPECT_EQ(connection.db().execAndGet("SELECT State FROM ZD_State WHERE ID = 7").getString(),
            "在用");
  EXPECT_EQ(data::sql::insertRow("zd_state", {"1", "x"}).text,
            "INSERT INTO ZD_State VALUES (?, ?)");

  EXPECT_THROW(data::sql::insertRow("ZD_State", {"8"}), data::Error);
  EXPECT_THROW(data::sql::insertRow("ZD_State", {"8", "a", "b"}), data::Error);
  // Eight empty strings are one short of the nine columns: the number of values decides, not what
  // they hold.
  EXPECT_THROW(data::sql::insertRow("MainTable", std::vector<std::string>(8)), data::Error);
  EXPECT_THROW(data::sql::insertRow("Nope", {"1", "a"}), data::Error);
  try {
    data::sql::insertRow("MainTable", {"1", "a"});
    FAIL();
  } catch (const data::Error &error) {
    const std::string message = error.what();
    // The message must state both counts, 2 given and 9 needed.
    EXPECT_NE(message.find('2'), std::string::npos) << message;
    EXPECT_NE(message.find('9'), std::string::npos) << message;
  }
}

} // namespace
