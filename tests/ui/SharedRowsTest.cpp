// The register's rows as sessions receive them through the server. One reading of the register
// serves every session's query, yet no session may get rows that differ from the database file, in
// whichever coding its answer goes out; and a request sent again (its answer was lost) gets its own
// answer again, rows and all, even after the register changed in between.

#include "support/AppInFolder.h"
#include "support/Decode.h"

#include "support/Gb18030Reference.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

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
                   int seq = 0, const json &more = nullptr) {
    if (seq == 0)
      seq = ++seq_[session];
    httplib::Client client = app_.running().client();
    client.set_decompress(false); // decoded below, as the browser decodes it
    httplib::Headers headers;
    if (!coding.empty())
      headers.emplace("Accept-Encoding", coding);
    json request{{"seq", seq}, {"event", std::move(event)}};
    if (!more.is_null())
      request.update(more); // values, or the rows the page holds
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
  json event(const std::string &session, const std::string &coding, json e,
             const json &more = nullptr) {
    const std::string body = send(session, coding, std::move(e), 0, more);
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

// A page that holds the rows of its last answer says so by that answer's token; the next answer
// sends as rows only the chunks that changed since, and refers to the others among the rows the
// page holds. Each step changes the register through the server (or does not), then the second
// session queries again: which runs of its rows come as references and which as rows, and the rows
// put together from them must be the file's.
TEST_F(SharedRows, RowsThePageHoldsGoAsReferencesOnlyWhileTheyAreTheSame) {
  // Three chunks: rows 1-1024, 1025-2048, 2049-3000.
  db_->exec("WITH RECURSIVE n(i) AS (SELECT 601 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO MainTable SELECT i, '台式机', '型号 ' || i, '2020-01-02', '甲厂', '10', "
            "'在用', '财务部', NULL FROM n");
  const json queryClick{{"type", "click"}, {"control", "UniButton2"}};
  auto payloadOf = [&](const std::string &session, const json &holds) {
    const json answer = json::parse(send(session, "gzip", queryClick, 0, holds));
    return answer["rows"]["UniDBGrid1"];
  };
  // What the page holds after an answer: the rows with the references put in.
  auto resolve = [](const json &held, const json &payload) {
    json rows = json::array();
    for (const json &item : payload["rows"])
      if (item.is_object())
        for (std::size_t i = 0; i < item["count"].get<std::size_t>(); ++i)
          rows.push_back(held.at(item["from"].get<std::size_t>() + i));
      else
        rows.push_back(item);
    return rows;
  };
  // The runs of an answer's rows: + for rows referred to, - for rows sent, with their counts.
  auto runs = [](const json &payload) {
    std::vector<std::pair<char, std::size_t>> out;
    for (const json &item : payload["rows"]) {
      const char kind = item.is_object() ? '+' : '-';
      const std::size_t count = item.is_object() ? item["count"].get<std::size_t>() : 1;
      if (!out.empty() && out.back().first == kind && kind == '-')
        out.back().second += count;
      else
        out.push_back({kind, count});
    }
    return out;
  };
  auto ok = [](const json &main) { EXPECT_FALSE(main.contains("error")) << main.dump(); };

  ASSERT_EQ(query(a_, ""), stored());
  json first = payloadOf(b_, nullptr);
  ASSERT_TRUE(first["token"].is_number_unsigned());
  EXPECT_FALSE(first.contains("base"));
  json held = first["rows"];
  std::uint64_t token = first["token"];
  ASSERT_EQ(held, stored());

  using Runs = std::vector<std::pair<char, std::size_t>>;
  struct Step {
    const char *what;
    std::function<void()> change;
    bool tokenMatches;
    Runs expected;
  };
  const Step steps[] = {
      {"nothing changed", [] {}, true, {{'+', 3000}}},
      {"another page in between (the grid emptied)",
       [&] {
         event(b_, "", {{"type", "click"}, {"control", "Image3"}});
         event(b_, "", {{"type", "click"}, {"control", "Image1"}});
       },
       true,
       {{'+', 3000}}},
      {"an edit in the middle chunk",
       [&] { ok(edit(a_, "", "1500", 2, "改在中间")); },
       true,
       {{'+', 1024}, {'-', 1024}, {'+', 952}}},
      {"an add (the last chunk)",
       [&] {
         event(a_, "", {{"type", "click"}, {"control", "Image2"}});
         const json values = {{"UniComboBox1", {{"itemIndex", 0}}}, {"UniComboBox2", {{"itemIndex", 0}}},
                              {"UniComboBox3", {{"itemIndex", 0}}}, {"UniEdit1", {{"text", "新型号"}}},
                              {"UniEdit2", {{"text", "2026-12-15"}}}, {"UniEdit3", {{"text", "乙厂"}}},
                              {"uniEdit4", {{"text", "1"}}},          {"uniEdit6", {{"text", "1"}}}};
         ok(event(a_, "", {{"type", "click"}, {"control", "UniButton1"}}, {{"values", values}})["main"]);
         event(a_, "", {{"type", "click"}, {"control", "Image1"}});
         query(a_, "");
       },
       true,
       {{'+', 2048}, {'-', 953}}},
      {"a delete in the first chunk",
       [&] {
         json main = event(a_, "", {{"type", "deleteKey"}, {"control", "UniDBGrid1"}, {"key", "10"}},
                           {{"values", {{"UniDBGrid1", {{"selected", {"10"}}}}}}})["main"];
         ASSERT_EQ(main["dialogs"].size(), 1u) << main.dump();
         ok(event(a_, "", {{"type", "dialog"}, {"id", main["dialogs"][0]["id"]}, {"result", "Yes"}})["main"]);
       },
       true,
       {{'-', 1023}, {'+', 1977}}},
      {"a token the page was not given",
       [&] { token += 1000; },
       false,
       {{'-', 3000}}},
      {"an import (every row new)",
       [&] {
         std::string csv = "UUID,a,b,c,d,e,f,g,h\r\n";
         for (int i = 1; i <= 1500; ++i)
           csv += std::to_string(i) + ",笔记本,导入 " + std::to_string(i) + ",,乙厂,1,在用,财务部,\r\n";
         auto res = app_.running().client().Post(
             ("/s/" + a_ + "/upload/UniFileUploadButton4").c_str(),
             httplib::MultipartFormDataItems{{"file", reference::Gb18030(csv), "MainTable.CSV", "text/csv"}});
         ASSERT_TRUE(res && res->status == 200);
         ok(json::parse(res->body)["main"]);
         ASSERT_EQ(stored().size(), 1500u);
       },
       true,
       {{'-', 1500}}},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const json payload = payloadOf(b_, json{{"holds", {{"UniDBGrid1", token}}}});
    EXPECT_EQ(payload.contains("base"), step.tokenMatches);
    if (step.tokenMatches) {
      EXPECT_EQ(payload["base"], token);
    }
    EXPECT_EQ(runs(payload), step.expected);
    held = resolve(held, payload);
    ASSERT_EQ(held, stored());
    ASSERT_TRUE(payload["token"].is_number_unsigned());
    token = payload["token"];
  }
  // A request sent again (its answer was lost, so the page holds what it held) gets the same
  // answer, references and all, although another write in between made its rows unshared.
  ASSERT_EQ(query(a_, ""), stored());
  ok(edit(a_, "", "700", 2, "再改"));
  const int seq = ++seq_[b_];
  const json holds{{"holds", {{"UniDBGrid1", token}}}};
  const std::string once = send(b_, "gzip", queryClick, seq, holds);
  ok(edit(a_, "", "800", 2, "又再改"));
  EXPECT_EQ(send(b_, "gzip", queryClick, seq, holds), once);
  const json repeated = json::parse(once)["rows"]["UniDBGrid1"];
  EXPECT_EQ(runs(repeated), (Runs{{'-', 1024}, {'+', 476}}));
  held = resolve(held, repeated);
  token = repeated["token"];
  EXPECT_EQ(held[699][2], "再改");
  // A request that names no rows held gets them all, as a page that holds none.
  const json all = payloadOf(b_, nullptr);
  EXPECT_FALSE(all.contains("base"));
  EXPECT_EQ(all["rows"], stored());
}

} // namespace
