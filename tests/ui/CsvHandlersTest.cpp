// Export and import as the page does them: the application served on a loopback port, events
// through the event route, files fetched from the download route and sent to the upload route.

#include "csv/Csv.h"
#include "support/AppInFolder.h"
#include "support/Gb18030Reference.h"
#include "ui/MainForm.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

namespace {

const char *const kMainHeader =
    "UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注";

// A file offered for download: the name the answer gave and the bytes the route sent.
struct Fetched {
  std::string fileName, bytes;
};

class CsvHandlers : public ::testing::Test {
protected:
  void SetUp() override {
    session_ = app_.open(); // the first session creates the tables
    db_ = std::make_unique<SQLite::Database>((folder() / "test1.Sqlite3").string(),
                                             SQLite::OPEN_READWRITE);
    db().exec("PRAGMA busy_timeout=5000");
    db().exec("INSERT INTO ZD_Item VALUES (1,'台式机'),(2,'O''Brien \"笔记本\"')");
    db().exec("INSERT INTO ZD_State VALUES (1,'在用'),(2,'报废')");
    db().exec("INSERT INTO ZD_Org VALUES (7,'财务部')");
    db().exec("INSERT INTO MainTable VALUES (1,'台式机','T1','2020-01-02','甲厂','100','在用',"
              "'财务部','€ 5'),(2,'笔记本','N2','','乙厂','2500','报废','财务部',NULL)");
  }

  const fs::path &folder() const { return app_.folder(); }
  fs::path startFolder() const { return app_.startFolder(); }
  SQLite::Database &db() { return *db_; }
  template <class F> void withForm(F f) { app_.withForm(session_, f); }

  // Clicks a control in a session as the page does; returns the answer's "main" part.
  json click(const std::string &control) { return clickIn(session_, control); }
  json clickIn(const std::string &session, const std::string &control) {
    auto res = app_.running().event(
        session, json{{"event", {{"type", "click"}, {"control", control}}}}.dump());
    if (!res || res->status != 200)
      throw std::runtime_error("no answer to a click on " + control);
    return json::parse(res->body)["main"];
  }

  // Clicks an export button and fetches each file the answer offers from the download route.
  std::vector<Fetched> exportWith(const std::string &button) { return exportIn(session_, button); }
  std::vector<Fetched> exportIn(const std::string &session, const std::string &button) {
    json main = clickIn(session, button);
    if (main.contains("error"))
      throw std::runtime_error(main["error"]["text"].get<std::string>());
    std::vector<Fetched> fetched;
    for (const json &offer : main["downloads"]) {
      auto res = app_.running().client().Get(offer["url"].get<std::string>().c_str());
      if (!res || res->status != 200)
        throw std::runtime_error("download refused");
      EXPECT_NE(res->get_header_value("Content-Disposition").find(offer["name"].get<std::string>()),
                std::string::npos);
      fetched.push_back({offer["name"], res->body});
    }
    return fetched;
  }

  // Sends a file to an upload button through the upload route, named as the browser names it
  // and encoded as a spreadsheet on Chinese Windows saves it. Returns the whole answer.
  json upload(const std::string &button, const std::string &clientName, const std::string &bytes) {
    auto res = app_.running().client().Post(
        ("/s/" + session_ + "/upload/" + button).c_str(),
        httplib::MultipartFormDataItems{
            {"file", reference::Gb18030(bytes), clientName, "text/csv"}});
    if (!res || res->status != 200)
      throw std::runtime_error("no answer to an upload to " + button);
    return json::parse(res->body);
  }

  // The rows an answer sends to a grid, or -1 when it sends the grid none.
  static int rowsSent(const json &answer, const std::string &grid) {
    if (!answer.contains("rows") || !answer["rows"].contains(grid))
      return -1;
    return static_cast<int>(answer["rows"][grid]["rows"].size());
  }

  Rows rows(const std::string &table) {
    SQLite::Statement select(db(), "SELECT * FROM " + table + " ORDER BY 1");
    Rows out;
    while (select.executeStep()) {
      out.emplace_back();
      for (int c = 0; c < select.getColumnCount(); ++c)
        out.back().push_back(select.getColumn(c).getString());
    }
    return out;
  }

  static std::string fileBytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  AppInFolder app_;
  std::string session_;

private:
  std::unique_ptr<SQLite::Database> db_;
};

TEST_F(CsvHandlers, ExportBeforeAnyQueryIsTheHeaderAlone) {
  click("Image1");
  auto downloads = exportWith("UniButton3");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].fileName, "MainTable.CSV");
  EXPECT_EQ(downloads[0].bytes, reference::Gb18030(std::string(kMainHeader) + "\r\n"));
}

TEST_F(CsvHandlers, EachExportSendsExactlyTheFileItWroteUnderTheTableName) {
  struct Case {
    const char *page, *button, *file, *text;
  } cases[] = {
      // The query result as the grid shows it: every record after a query without filters.
      {"Image1", "UniButton3", "MainTable.CSV",
       "UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注\r\n"
       "1,台式机,T1,2020-01-02,甲厂,100,在用,财务部,€ 5\r\n"
       "2,笔记本,N2,,乙厂,2500,报废,财务部,\r\n"},
      {"Image3", "UniButton4", "ZD_Item.CSV",
       "ID,ItemName\r\n1,台式机\r\n2,O'Brien \"笔记本\"\r\n"},
      {"Image3", "UniButton5", "ZD_State.CSV", "ID,State\r\n1,在用\r\n2,报废\r\n"},
      {"Image3", "UniButton6", "ZD_Org.CSV", "ID,Organize\r\n7,财务部\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.button);
    click(c.page);
    if (std::string(c.button) == "UniButton3")
      click("UniButton2");
    auto downloads = exportWith(c.button);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].fileName, c.file);
    EXPECT_EQ(downloads[0].bytes, reference::Gb18030(c.text));
    EXPECT_EQ(fileBytes(folder() / c.file), downloads[0].bytes) << "the export file stays too";
  }
}

// The user learns which file could not be written by its name; the server's folders stay out of
// the message, and nothing is offered for download.
TEST_F(CsvHandlers, AnExportThatCannotBeWrittenNamesTheFileAloneAndOffersNothing) {
  fs::create_directory(folder() / "ZD_Org.CSV"); // a folder in the way of the file
  click("Image3");
  const json main = click("UniButton6");
  ASSERT_TRUE(main.contains("error")) << main.dump();
  const std::string text = main["error"]["text"];
  EXPECT_EQ(text.rfind("Cannot create file \"ZD_Org.CSV\". ", 0), 0u) << text;
  EXPECT_EQ(text.find(folder().string()), std::string::npos) << text;
  EXPECT_TRUE(main["downloads"].empty()) << main.dump();
}

TEST_F(CsvHandlers, ImportThroughAnyButtonFillsTheNamedTableAndRefreshesThatButtonsGrid) {
  click("Image1");
  click("Image3");
  // Rows added behind the form's back: only a grid that was reopened shows them.
  db().exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (3,'服务器')");
  db().exec("INSERT INTO ZD_Item VALUES (3,'服务器')");
  // Settings the refreshes must put back.
  withForm([](ui::TMainForm &f) {
    f.UniDBGrid1->column(8).width = 1;
    for (web::DBGrid *grid : {f.UniDBGrid4, f.UniDBGrid5, f.UniDBGrid6})
      grid->column(1).width = 1;
  });

  struct Case {
    const char *button, *clientName, *bytes, *table;
    Rows tableRows;
    const char *grid;
    int gridRows, column, width;
  } cases[] = {
      // The table follows the file's name, not the button; the query page shows every record.
      {"UniFileUploadButton1",
       "ZD_Item.CSV",
       "ID,ItemName\r\n5,显示器\r\n",
       "ZD_Item",
       {{"5", "显示器"}},
       "UniDBGrid1",
       3,
       8,
       200},
      {"UniFileUploadButton4",
       "C:\\导出\\MainTable.CSV",
       "UUID,a,b,c,d,e,f,g,h\r\n9,x,,,,,,,\r\n",
       "MainTable",
       {{"9", "x", "", "", "", "", "", "", ""}},
       "UniDBGrid4",
       1,
       1,
       110},
      // The bare name in small letters; a line of blanks and commas ends the records.
      {"UniFileUploadButton5",
       "zd_state",
       "header\r\n3,闲置\r\n  ,,\r\n4,ignored\r\n",
       "ZD_State",
       {{"3", "闲置"}},
       "UniDBGrid5",
       1,
       1,
       110},
      // A header alone empties the table, and the refresh still follows.
      {"UniFileUploadButton6",
       "zd_org.csv",
       "ID,Organize\r\n",
       "ZD_Org",
       {},
       "UniDBGrid6",
       0,
       1,
       110},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clientName);
    json answer = upload(c.button, c.clientName, c.bytes);
    ASSERT_FALSE(answer["main"].contains("error")) << answer["main"]["error"].dump();
    EXPECT_EQ(rows(c.table), c.tableRows);
    EXPECT_EQ(rowsSent(answer, c.grid), c.gridRows) << "the new rows go to the browser";
    withForm([&](ui::TMainForm &f) {
      EXPECT_EQ(dynamic_cast<web::DBGrid &>(*f.tryFind(c.grid)).column(c.column).width, c.width);
    });
  }
  // The kept copy lies in the start folder under the uploaded name, not in the current folder.
  EXPECT_EQ(fileBytes(startFolder() / "zd_org.csv"), "ID,Organize\r\n");
  EXPECT_FALSE(fs::exists(folder() / "zd_org.csv"));
}

TEST_F(CsvHandlers, AFileThatCannotBeImportedChangesNothingAndSaysWhy) {
  click("Image3");
  const Rows before = rows("ZD_Item");
  db().exec("INSERT INTO ZD_State VALUES (3,'闲置')"); // shows only if grid 5 were reopened
  withForm([](ui::TMainForm &f) { f.UniDBGrid5->column(1).width = 1; });
  struct Case {
    const char *clientName, *bytes, *errorPart;
  } cases[] = {
      {"ZD_Item.CSV.txt", "ID,ItemName\r\n9,x\r\n", "ZD_Item.CSV"},
      {"Other.CSV", "ID,ItemName\r\n9,x\r\n", "Other"},
      {"", "ID,ItemName\r\n9,x\r\n", ""},
      {".CSV", "ID,ItemName\r\n9,x\r\n", ""},
      // Named right, but the third line repeats a key: the whole import is undone.
      {"ZD_Item.CSV", "ID,ItemName\r\n9,x\r\n9,y\r\n", "第 3 行"},
      {"ZD_Item.CSV", "ID,ItemName\r\n9,x,extra\r\n", "第 2 行"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clientName);
    json answer = upload("UniFileUploadButton5", c.clientName, c.bytes);
    ASSERT_TRUE(answer["main"].contains("error"));
    const std::string text = answer["main"]["error"]["text"];
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find(c.errorPart), std::string::npos) << text;
    EXPECT_EQ(rows("ZD_Item"), before);
    EXPECT_EQ(rowsSent(answer, "UniDBGrid5"), -1) << "no refresh after a failed import";
    withForm([](ui::TMainForm &f) {
      EXPECT_EQ(f.FDQuery5.recordCount(), 2);
      EXPECT_EQ(f.UniDBGrid5->column(1).width, 1);
    });
  }
  EXPECT_FALSE(fs::exists(startFolder() / "ZD_Item.CSV.txt"));
  EXPECT_FALSE(fs::exists(startFolder() / "Other.CSV"));
  // A refused import keeps no copy (twenty refused uploads under different names left twenty).
  EXPECT_FALSE(fs::exists(startFolder() / "ZD_Item.CSV"));

  // A file error names the file, not the server's folder (exports go to the current folder).
  fs::create_directory(folder() / "ZD_Item.CSV");
  json failed = click("UniButton4");
  fs::remove(folder() / "ZD_Item.CSV");
  ASSERT_TRUE(failed.contains("error"));
  const std::string text = failed["error"]["text"];
  EXPECT_NE(text.find("ZD_Item.CSV"), std::string::npos) << text;
  EXPECT_EQ(text.find(folder().string()), std::string::npos) << text;
}

TEST_F(CsvHandlers, TwoSessionsExportingTheSameTableAtOnceEachGetTheirOwnBytes) {
  for (int i = 10; i < 400; ++i)
    db().exec("INSERT INTO MainTable (UUID, 设备类型, 备注) VALUES (" + std::to_string(i) +
              ",'台式机','一条足够长的备注，让写文件多花一点时间')");
  const std::string first = session_, second = app_.open();

  // The first session lists every record, the second has not queried yet: their files differ.
  auto exportBytes = [this](const std::string &session) {
    std::vector<Fetched> fetched = exportIn(session, "UniButton3");
    return fetched.size() == 1 ? fetched[0].bytes : std::string();
  };
  clickIn(first, "Image1");
  clickIn(first, "UniButton2");
  clickIn(second, "Image1");
  const std::string firstBytes = exportBytes(first);
  const std::string secondBytes = exportBytes(second);
  ASSERT_EQ(secondBytes, reference::Gb18030(std::string(kMainHeader) + "\r\n"));
  ASSERT_GT(firstBytes.size(), 10000u);

  // A download fetched only after the other session's export took the file's name.
  const json offered = clickIn(first, "UniButton3");
  ASSERT_EQ(exportBytes(second), secondBytes);
  auto late =
      app_.running().client().Get(offered["downloads"][0]["url"].get<std::string>().c_str());
  ASSERT_TRUE(late && late->status == 200);
  EXPECT_EQ(late->body, firstBytes);
  EXPECT_EQ(fileBytes(folder() / "MainTable.CSV"), secondBytes);

  std::atomic<int> mixed{0};
  auto exportRepeatedly = [&](const std::string &session, const std::string &expected) {
    for (int i = 0; i < 100; ++i)
      if (exportBytes(session) != expected)
        ++mixed;
  };
  std::thread a(exportRepeatedly, first, firstBytes);
  std::thread b(exportRepeatedly, second, secondBytes);
  a.join();
  b.join();
  EXPECT_EQ(mixed, 0);
}

} // namespace
