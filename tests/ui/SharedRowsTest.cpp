// The register's rows as sessions receive them through the server. One reading of the register
// serves every session's query, yet no session may get rows that differ from the database file, in
// whichever coding its answer goes out; and a request sent again (its answer was lost) gets its own
// answer again, rows and all, even after the register changed in between.

#include "support/AppInFolder.h"
#include "support/Decode.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using nlohmann::json;

namespace {

class SharedRows : public ::testing::Test {
protected:
  void SetUp() override {
    a_ = app_.open(); // the first session creates the tables
    b_ = app_.open();
    db_ = std::make_unique<SQLite::Database>((app_.folder() / "test1.Sqlite3").string(),
                                             SQLite::OPEN_READWRITE);
    db_->exec("PRAGMA busy_timeout=5000");
    db_->exec("INSERT INTO ZD_Item VALUES (1,'台式机'),(2,'笔记本')");
    db_->exec("INSERT INTO ZD_State VALUES (1,'在用'),(2,'报废')");
    db_->exec("INSERT INTO ZD_Org VALUES (1,'财务部')");
    // Enough rows that every answer carrying them is compressed; every third row has no date and
    // no remark (NULL, not an empty text).
    db_->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
              "INSERT INTO MainTable SELECT i, CASE i % 2 WHEN 0 THEN '台式机' ELSE '笔记本' END, "
              "'型号 ' || i, CASE WHEN i % 3 = 0 THEN NULL ELSE '2020-01-02' END, '甲厂', "
              "'' || (i * 10), '在用', '财务部', CASE WHEN i % 3 = 0 THEN NULL ELSE '备注 ' || i END "
              "FROM n");
    for (const std::string &session : {a_, b_})
      event(session, "", {{"type", "click"}, {"control", "Image1"}}); // to the query page
  }

  // Sends one event as the page does, numbered after the session's last one unless seq is given;
  // returns the body as the browser reads it after decoding.
  std::string send(const std::string &session, const std::string &coding, json event,
                   int seq = 0) {
    if (seq == 0)
      seq = ++seq_[session];
    httplib::Client client = app_.running().client();
    client.set_decompress(false); // decoded below, as the browser decodes it
    httplib::Headers headers;
    if (!coding.empty())
      headers.emplace("Accept-Encoding", coding);
    json request{{"seq", seq}, {"event", std::move(event)}};
    auto res = client.Post(("/s/" + session + "/event").c_str(), headers, request.dump(),
                           "application/json");
    if (!res || res->status != 200)
      throw std::runtime_error("no answer to " + request.dump());
    const web::Coding sent = res->has_header("Content-Encoding")
                                 ? (res->get_header_value("Content-Encoding") == "zstd"
                                        ? web::Coding::zstd
                                        : web::Coding::gzip)
                                 : web::Coding::identity;
    lastCoding_ = sent;
    return Decode(sent, res->body);
  }
  json event(const std::string &session, const std::string &coding, json e) {
    const std::string body = send(session, coding, std::move(e));
    json answer = json::parse(body, nullptr, false);
    EXPECT_FALSE(answer.is_discarded()) << body.substr(0, 200);
    return answer;
  }

  // The query grid's rows in the answer to a click on 查询.
  json query(const std::string &session, const std::string &coding) {
    json answer = event(session, coding, {{"type", "click"}, {"control", "UniButton2"}});
    // The rows make the answer large enough to go out in the coding asked for.
    EXPECT_EQ(lastCoding_ == web::Coding::identity, coding.empty()) << "coding " << coding;
    return answer["rows"]["UniDBGrid1"]["rows"];
  }

  // The register as the file holds it, in the grid's shape: texts or null, in key order.
  json stored() {
    json rows = json::array();
    SQLite::Statement select(*db_, "SELECT * FROM MainTable ORDER BY UUID");
    while (select.executeStep()) {
      json row = json::array();
      for (int i = 0; i < select.getColumnCount(); ++i)
        row.push_back(select.getColumn(i).isNull() ? json() : json(select.getColumn(i).getText()));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  json edit(const std::string &session, const std::string &coding, const std::string &key,
            int col, const std::string &value) {
    return event(session, coding,
                 {{"type", "setCellValue"},
                  {"control", "UniDBGrid1"},
                  {"key", key},
                  {"col", col},
                  {"value", value}})["main"];
  }

  AppInFolder app_;
  std::string a_, b_;
  std::unique_ptr<SQLite::Database> db_;
  std::map<std::string, int> seq_;
  web::Coding lastCoding_ = web::Coding::identity;
};

const char *const kCodings[] = {"", "zstd", "gzip"};

// Both sessions hold the shared reading; a write through one session, then one by another program,
// must each show in the other session's next query.
TEST_F(SharedRows, EveryQueryShowsTheDatabaseAfterWritesInAndOutOfTheServer) {
  for (const std::string coding : kCodings) {
    SCOPED_TRACE("coding '" + coding + "'");
    ASSERT_EQ(query(a_, coding), stored());
    ASSERT_EQ(query(b_, coding), stored());

    json main = edit(a_, coding, "7", 2, "改过 " + coding);
    ASSERT_FALSE(main.contains("error")) << main.dump();
    json seen = query(b_, coding);
    EXPECT_EQ(seen[6][2], "改过 " + coding);
    EXPECT_EQ(seen, stored());

    db_->exec("UPDATE MainTable SET 备注 = NULL WHERE UUID = 8");
    db_->exec("UPDATE MainTable SET 备注 = '外部 " + coding + "' WHERE UUID = 9");
    seen = query(a_, coding);
    EXPECT_TRUE(seen[7][8].is_null());
    EXPECT_EQ(seen, stored());
    EXPECT_EQ(query(b_, coding), stored());
  }
}

// A query answer sent again for the same number: the same bytes as the first time, although both
// the server's own write and another program's write changed the register in between.
TEST_F(SharedRows, ARepeatedRequestGetsItsOwnAnswerAgain) {
  for (const std::string coding : kCodings) {
    SCOPED_TRACE("coding '" + coding + "'");
    ASSERT_EQ(query(a_, coding), stored());
    const json click{{"type", "click"}, {"control", "UniButton2"}};
    const int seq = ++seq_[b_];
    const std::string first = send(b_, coding, click, seq);
    ASSERT_EQ(json::parse(first)["rows"]["UniDBGrid1"]["rows"], stored());

    ASSERT_FALSE(edit(a_, coding, "3", 2, "又改 " + coding).contains("error"));
    db_->exec("UPDATE MainTable SET 备注 = NULL WHERE UUID = 4");
    EXPECT_TRUE(send(b_, coding, click, seq) == first);
    EXPECT_EQ(query(b_, coding), stored());
  }
}

} // namespace
