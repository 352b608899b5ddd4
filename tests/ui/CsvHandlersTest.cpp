#include "FormFixture.h"

#include "csv/Csv.h"

#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

namespace {

const char *const kMainHeader =
    "UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注";

class CsvHandlers : public FormFixture {
protected:
  void SetUp() override {
    FormFixture::SetUp();
    db().exec("INSERT INTO ZD_Item VALUES (1,'台式机'),(2,'O''Brien \"笔记本\"')");
    db().exec("INSERT INTO ZD_State VALUES (1,'在用'),(2,'报废')");
    db().exec("INSERT INTO ZD_Org VALUES (7,'财务部')");
    db().exec("INSERT INTO MainTable VALUES (1,'台式机','T1','2020-01-02','甲厂','100','在用',"
              "'财务部','€ 5'),(2,'笔记本','N2','','乙厂','2500','报废','财务部',NULL)");
  }

  json click(const std::string &control) {
    return send({{"event", {{"type", "click"}, {"control", control}}}});
  }

  // Clicks an export button as the browser does and fetches what the answer offers for download,
  // the way the download route does.
  std::vector<web::Download> exportWith(const std::string &button) {
    json main = click(button);
    EXPECT_FALSE(main.contains("error")) << main["error"].dump();
    std::vector<web::Download> fetched;
    for (const json &offer : main["downloads"]) {
      std::string url = offer["url"];
      web::Download download;
      EXPECT_TRUE(web::Session::current()->takeDownload(url.substr(url.rfind('/') + 1), download));
      EXPECT_EQ(download.fileName, offer["name"]);
      fetched.push_back(std::move(download));
    }
    return fetched;
  }

  // What the upload route does once the file is on disk: the client's name on the button, then
  // its completion handler as one request. The text is sent as a spreadsheet on Chinese Windows
  // saves it. Returns the whole answer.
  json upload(web::FileUploadButton &button, const std::string &clientName,
              const std::string &bytes) {
    fs::path stored = folder() / "upload-part";
    std::ofstream(stored, std::ios::binary) << csv::EncodeAnsi(bytes);
    std::string answer = form().run([&] {
      button.FileName = clientName;
      button.OnCompleted(&button, stored);
    });
    return json::parse(answer);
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
};

TEST_F(CsvHandlers, ExportBeforeAnyQueryIsTheHeaderAlone) {
  click("Image1");
  auto downloads = exportWith("UniButton3");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].fileName, "MainTable.CSV");
  EXPECT_EQ(downloads[0].bytes, csv::EncodeAnsi(std::string(kMainHeader) + "\r\n"));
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
    EXPECT_EQ(downloads[0].bytes, csv::EncodeAnsi(c.text));
    EXPECT_EQ(fileBytes(folder() / c.file), downloads[0].bytes) << "the export file stays too";
  }
}

TEST_F(CsvHandlers, ImportThroughAnyButtonFillsTheNamedTableAndRefreshesThatButtonsGrid) {
  click("Image1");
  click("Image3");
  // Rows added behind the form's back: only a grid that was reopened shows them.
  db().exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (3,'服务器')");
  db().exec("INSERT INTO ZD_Item VALUES (3,'服务器')");
  // Settings the refreshes must put back.
  form().UniDBGrid1->column(8).width = 1;
  for (web::DBGrid *grid : {form().UniDBGrid4, form().UniDBGrid5, form().UniDBGrid6})
    grid->column(1).width = 1;

  struct Case {
    web::FileUploadButton *button;
    const char *clientName, *bytes, *table;
    Rows tableRows;
    web::DBGrid *grid;
    data::Query *query;
    int gridRecords, column, width;
  } cases[] = {
      // The table follows the file's name, not the button; the query page shows every record.
      {form().UniFileUploadButton1,
       "ZD_Item.CSV",
       "ID,ItemName\r\n5,显示器\r\n",
       "ZD_Item",
       {{"5", "显示器"}},
       form().UniDBGrid1,
       &form().FDQuery1,
       3,
       8,
       200},
      {form().UniFileUploadButton4,
       "C:\\导出\\MainTable.CSV",
       "UUID,a,b,c,d,e,f,g,h\r\n9,x,,,,,,,\r\n",
       "MainTable",
       {{"9", "x", "", "", "", "", "", "", ""}},
       form().UniDBGrid4,
       &form().FDQuery4,
       1,
       1,
       110},
      // The bare name in small letters; a line of blanks and commas ends the records.
      {form().UniFileUploadButton5,
       "zd_state",
       "header\r\n3,闲置\r\n  ,,\r\n4,ignored\r\n",
       "ZD_State",
       {{"3", "闲置"}},
       form().UniDBGrid5,
       &form().FDQuery5,
       1,
       1,
       110},
      // A header alone empties the table, and the refresh still follows.
      {form().UniFileUploadButton6,
       "zd_org.csv",
       "ID,Organize\r\n",
       "ZD_Org",
       {},
       form().UniDBGrid6,
       &form().FDQuery6,
       0,
       1,
       110},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clientName);
    json answer = upload(*c.button, c.clientName, c.bytes);
    ASSERT_FALSE(answer["main"].contains("error")) << answer["main"]["error"].dump();
    EXPECT_EQ(rows(c.table), c.tableRows);
    EXPECT_EQ(c.query->recordCount(), c.gridRecords);
    EXPECT_TRUE(answer["rows"].contains(c.grid->name())) << "the new rows go to the browser";
    EXPECT_EQ(c.grid->column(c.column).width, c.width);
  }
  // The kept copy lies in the start folder under the uploaded name, not in the current folder.
  EXPECT_EQ(fileBytes(startFolder() / "zd_org.csv"), "ID,Organize\r\n");
  EXPECT_FALSE(fs::exists(folder() / "zd_org.csv"));
}

TEST_F(CsvHandlers, AFileThatCannotBeImportedChangesNothingAndSaysWhy) {
  click("Image3");
  const Rows before = rows("ZD_Item");
  db().exec("INSERT INTO ZD_State VALUES (3,'闲置')"); // shows only if grid 5 were reopened
  form().UniDBGrid5->column(1).width = 1;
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
    json answer = upload(*form().UniFileUploadButton5, c.clientName, c.bytes);
    ASSERT_TRUE(answer["main"].contains("error"));
    const std::string text = answer["main"]["error"]["text"];
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find(c.errorPart), std::string::npos) << text;
    EXPECT_EQ(rows("ZD_Item"), before);
    EXPECT_EQ(form().FDQuery5.recordCount(), 2) << "no refresh after a failed import";
    EXPECT_EQ(form().UniDBGrid5->column(1).width, 1);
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
  web::Session &first = session();
  OpenedSession opened("fedcba9876543210fedcba9876543210", startFolder());
  web::Session &second = opened.session();

  // The first session lists every record, the second has not queried yet: their files differ.
  auto request = [](web::Session &session, const std::string &control) {
    web::Session::Scope scope(session);
    json main = json::parse(
        session.form().handle({{"event", {{"type", "click"}, {"control", control}}}}))["main"];
    if (main.contains("error"))
      throw std::runtime_error(main["error"]["text"].get<std::string>());
    web::Download download;
    for (const json &offer : main["downloads"]) {
      std::string url = offer["url"];
      session.takeDownload(url.substr(url.rfind('/') + 1), download);
    }
    return download.bytes;
  };
  request(first, "Image1");
  request(first, "UniButton2");
  request(second, "Image1");
  const std::string firstBytes = request(first, "UniButton3");
  const std::string secondBytes = request(second, "UniButton3");
  ASSERT_EQ(secondBytes, csv::EncodeAnsi(std::string(kMainHeader) + "\r\n"));
  ASSERT_GT(firstBytes.size(), 10000u);

  std::atomic<int> mixed{0};
  auto exportRepeatedly = [&](web::Session &session, const std::string &expected) {
    for (int i = 0; i < 100; ++i)
      if (request(session, "UniButton3") != expected)
        ++mixed;
  };
  std::thread a(exportRepeatedly, std::ref(first), firstBytes);
  std::thread b(exportRepeatedly, std::ref(second), secondBytes);
  a.join();
  b.join();
  EXPECT_EQ(mixed, 0);
}

} // namespace
