#include "csv/Csv.h"
#include "csv/Export.h"
#include "csv/Gb18030.h"
#include "csv/Import.h"
#include "csv/Utf8.h"
#include "data/Connection.h"
#include "data/ProcessState.h"
#include "data/Query.h"
#include "data/Statements.h"
#include "support/Gb18030Reference.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// Owns one test's folder, with the register, an upload folder and the folder for kept copies. The
// connection refers to the process, so it is declared after it and destroyed before it.
class CsvFiles : public ::testing::Test {
protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("csv_tests_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left a folder of the same name; its register would bring old
    // rows into this test.
    fs::remove_all(root);
    fs::create_directories(root / "kept");
    fs::create_directories(root / "upload");
    connection.open("DriverID=SQLite;Database=" + (root / "register.db").string());
  }
  void TearDown() override {
    // The order matters: the connection lets go of the register first, then the backups finish,
    // and only then does the folder go. Removing it earlier would take it away from under a backup
    // still being written.
    connection.close();
    process.waitForBackups(); // the copies taken before imports are written under root
    fs::remove_all(root);
  }

  void exec(const std::string &sql) { connection.db().exec(sql); }

  // Every row of a table by key, null read as "".
  Rows rows(const std::string &table) {
    data::Query query;
    query.setConnection(&connection);
    // Column 1 is the key in the tables read here, so the order does not depend on the order of
    // insertion. Since null and "" look the same in the result, a comparison of rows cannot tell
    // them apart.
    query.open("SELECT * FROM " + table + " ORDER BY 1");
    Rows result;
    for (int r = 0; r < query.recordCount(); ++r) {
      result.emplace_back();
      for (int c = 0; c < query.fieldCount(); ++c)
        result.back().emplace_back(query.cell(r, c));
    }
    return result;
  }

  fs::path upload(const std::string &bytes) {
    // The same name serves every upload, and each call overwrites the last one. The importer
    // therefore cannot learn the table from this path, only from the client's file name.
    fs::path file = root / "upload" / "part.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  void import(const std::string &clientName, const std::string &bytes) {
    csv::ImportCSVFile(clientName, upload(bytes), root / "kept", connection);
  }

  std::vector<std::string> keptFiles() {
    std::vector<std::string> names;
    // A directory is listed in no particular order, so compare the result as a whole only when at
    // most one file is expected.
    for (const auto &entry : fs::directory_iterator(root / "kept"))
      names.push_back(entry.path().filename().string());
    return names;
  }

  fs::path root;
  data::Process process;
  data::Connection connection{process};
};

std::string Repeated(const std::string &piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += piece;
  return text;
}

// The text of an export: the header and the rows, fields joined by commas, lines ended by CR LF; a
// field with a comma or a line break, or that begins with a quote, in quotes with its quotes
// doubled.

std::string CsvText(const std::string &header, const Rows &rows) {
  std::string text = header + "\r\n";
  for (const auto &row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::string &field = row[c];
      text += c ? "," : "";
      // A quote further inside does not call for quoting: it's "old" is written as it stands,
      // while "x" with its quotes becomes """x""".
      if (field.find_first_of(",\r\n") == std::string::npos && !field.starts_with('"')) {
        text += field;
        continue;
      }
      text += '"';
      for (char ch : field)
        text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      text += '"';
    }
    text += "\r\n";
  }
  return text;
}

// Values that a quoting or trimming writer, a lossy code page or an SQL splice would damage.
const std::vector<std::string> kAwkward = {
    "设备类型",   "O'Brien's",     "say \"hi\"", "€ 5",          "😀",  " padded ", "",
    "全角　空格", "含底座,HDMI线", "\"quoted\"", "two\r\nlines", "\"", ",",        "\n",
    "a\"\",\"\r",
};

TEST_F(CsvFiles, MainTableAndDictionarySurviveExportAndImport) {
  for (std::size_t i = 0; i < kAwkward.size(); ++i) {
    data::Query insert;
    insert.setConnection(&connection);
    std::array<std::string, 8> values;
    for (std::size_t c = 0; c < values.size(); ++c)
      values[c] = kAwkward[(i + c) % kAwkward.size()];
    auto statement = data::sql::insertEquipment(values);
    insert.execSQL(statement.text, statement.params);
    insert.execSQL("INSERT INTO ZD_Item VALUES (?, ?)",
                   {static_cast<std::int64_t>(i + 10), kAwkward[i]});
  }
  exec("INSERT INTO MainTable (UUID) VALUES (100)"); // nulls export as empty fields

  const struct {
    const char *table, *select, *header;
  } tables[] = {
      {"MainTable", data::sql::A6,
       "UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注"},
      {"ZD_Item", data::sql::A8, "ID,ItemName"},
  };
  for (const auto &[table, select, header] : tables) {
    SCOPED_TRACE(table);
    Rows before = rows(table);
    data::Query query;
    query.setConnection(&connection);
    query.open(select);
    const fs::path file = root / (std::string(table) + ".CSV");
    const std::string bytes = csv::DataSetToCSV(query, file).readAll();
    // The file's bytes themselves: a round trip alone passes with an export that writes UTF-8.
    EXPECT_EQ(bytes, reference::Gb18030(CsvText(header, before)));
    EXPECT_EQ(bytes, csv::ReadFileBytes(file));
    EXPECT_EQ(query.recNo(), query.recordCount() - 1);

    exec("DELETE FROM "s + table);
    exec("INSERT INTO "s + table + " (" + (table == "ZD_Item"s ? "ID" : "UUID") + ") VALUES (999)");
    EXPECT_NO_THROW(csv::ImportCSVFile(file.string(), file, root / "kept", connection));
    EXPECT_EQ(rows(table), before);
  }
}

// Every Unicode scalar value but zero, which the format cannot carry, through a real table, a real
// export file and a real import, 1,000 characters to a value.
TEST_F(CsvFiles, EveryCharacterSurvivesExportAndImport) {
  std::vector<std::string> values(1);
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF)
      continue;
    if (values.back().size() >= 3000)
      values.emplace_back();
    csv::AppendUtf8(c, values.back());
  }
  {
    SQLite::Transaction transaction(connection.db());
    SQLite::Statement insert(connection.db(), "INSERT INTO ZD_Item VALUES (?, ?)");
    for (std::size_t i = 0; i < values.size(); ++i) {
      insert.reset();
      insert.bind(1, static_cast<std::int64_t>(i + 1));
      insert.bind(2, values[i]);
      insert.exec();
    }
    transaction.commit();
  }
  const Rows before = rows("ZD_Item");

  data::Query query;
  query.setConnection(&connection);
  query.open(data::sql::A8);
  const fs::path file = root / "ZD_Item.CSV";
  EXPECT_TRUE(csv::DataSetToCSV(query, file).readAll() ==
              reference::Gb18030(CsvText("ID,ItemName", before)));
  exec("DELETE FROM ZD_Item");
  ASSERT_NO_THROW(csv::ImportCSVFile(file.string(), file, root / "kept", connection));
  const Rows after = rows("ZD_Item");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i)
    ASSERT_TRUE(after[i] == before[i]) << "row " << i + 1 << " changed";
}

// The zero character is reported even where the file could not have been written either (a
// folder in its way, a folder that does not exist): the value is what the user can mend.
TEST_F(CsvFiles, ExportRefusesAZeroCharacterNamingRecordAndField) {
  exec("INSERT INTO ZD_Item VALUES (1, 'a'), (2, 'b' || char(0) || 'c')");
  const fs::path file = root / "ZD_Item.CSV";
  std::ofstream(file, std::ios::binary) << "old";
  fs::create_directory(root / "folder.CSV");
  data::Query query;
  query.setConnection(&connection);
  query.open(data::sql::A8);
  for (const fs::path &target : {file, root / "folder.CSV", root / "missing" / "x.CSV"}) {
    try {
      csv::DataSetToCSV(query, target);
      ADD_FAILURE() << "no error for " << target;
    } catch (const csv::Error &e) {
      EXPECT_NE(std::string(e.what()).find("第 2 条记录 (文件第 3 行) 的字段 ItemName 含有零字符"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_EQ(csv::ReadFileBytes(file), "old");
}

// The file an export hands back is the one it wrote: another export may take the name before the
// first one's bytes are sent.
TEST_F(CsvFiles, TheFileAnExportHandsBackKeepsItsBytesWhenTheNameIsTakenAgain) {
  exec("INSERT INTO ZD_Item VALUES (1, '设备')");
  data::Query query;
  query.setConnection(&connection);
  query.open(data::sql::A8);
  const fs::path file = root / "ZD_Item.CSV";
  const base::OpenFile first = csv::DataSetToCSV(query, file);
  exec("UPDATE ZD_Item SET ItemName = '另一台设备'");
  query.open(data::sql::A8);
  const base::OpenFile second = csv::DataSetToCSV(query, file);
  EXPECT_EQ(first.readAll(), reference::Gb18030("ID,ItemName\r\n1,设备\r\n"));
  EXPECT_EQ(second.readAll(), reference::Gb18030("ID,ItemName\r\n1,另一台设备\r\n"));
  EXPECT_EQ(csv::ReadFileBytes(file), second.readAll());
}

TEST_F(CsvFiles, ExportWritesPlainLinesInTheAnsiCodePage) {
  exec("INSERT INTO ZD_Item VALUES (1, 'a,b'), (2, NULL), (3, '设备€'), (4, 'l1' || char(13, 10) "
       "|| 'l2')");
  data::Query query;
  query.setConnection(&connection);
  const fs::path file = root / "out.csv";

  const struct {
    const char *sql;
    std::string expected;
  } cases[] = {
      {"SELECT ID, ItemName FROM ZD_Item ORDER BY ID",
       "ID,ItemName\r\n1,\"a,b\"\r\n2,\r\n3,\xC9\xE8\xB1\xB8\xA2\xE3\r\n4,\"l1\r\nl2\"\r\n"},
      {"SELECT 'it''s \"old\"' AS \"a,b\", '\"x\"' AS y",
       "\"a,b\",y\r\nit's \"old\",\"\"\"x\"\"\"\r\n"},
      {"SELECT ItemName AS x, ItemName AS y, '' AS z FROM ZD_Item WHERE ID = 2", "x,y,z\r\n,,\r\n"},
      {"SELECT ID, ItemName FROM ZD_Item WHERE ID > 10", "ID,ItemName\r\n"},
      // A value of megabytes, written in pieces: quoted, its quotes doubled, none cut apart.
      {"SELECT 1 AS x, replace(hex(zeroblob(400000)), '00', '设\"a,') AS y, 2 AS z",
       "x,y,z\r\n1,\"" + Repeated("\xC9\xE8\"\"a,", 400000) + "\",2\r\n"},
  };
  for (const auto &c : cases) {
    query.open(c.sql);
    EXPECT_EQ(csv::DataSetToCSV(query, file).readAll(), c.expected) << c.sql;
    EXPECT_EQ(csv::ReadFileBytes(file), c.expected) << c.sql;
  }
}

// The export converts cell by cell; the file must be the whole text converted at once, and text
// that is not UTF-8 (written by another tool) must meet the same error, naming the same byte.
TEST_F(CsvFiles, ExportConvertsCellsAsTheWholeTextWouldBeConverted) {
  exec("INSERT INTO ZD_Item VALUES (1, '\u0080\uE78D\uE816\U00020087€设'), (2, 'a'), (3, NULL)");
  data::Query query;
  query.setConnection(&connection);
  query.open(data::sql::A8);
  const fs::path file = root / "ZD_Item.CSV";
  const std::string text = "ID,ItemName\r\n1,\u0080\uE78D\uE816\U00020087€设\r\n2,a\r\n3,\r\n";
  EXPECT_EQ(csv::DataSetToCSV(query, file).readAll(), csv::Gb18030FromUtf8Glibc(text));

  exec("UPDATE ZD_Item SET ItemName = CAST(X'E8AEBEFF' AS TEXT) WHERE ID = 2");
  query.open(data::sql::A8);
  std::string expected;
  try {
    csv::Gb18030FromUtf8Glibc("ID,ItemName\r\n1,\u0080\uE78D\uE816\U00020087€设\r\n2,"
                              "\xE8\xAE\xBE\xFF\r\n3,\r\n");
  } catch (const csv::Error &e) {
    expected = e.what();
  }
  const std::string before = csv::ReadFileBytes(file);
  try {
    csv::DataSetToCSV(query, file);
    ADD_FAILURE() << "no error";
  } catch (const csv::Error &e) {
    EXPECT_EQ(e.what(), expected);
  }
  EXPECT_EQ(csv::ReadFileBytes(file), before);
}

TEST_F(CsvFiles, FailedExportWritesNothingAndKeepsTheOldFile) {
  data::Query query;
  query.setConnection(&connection);
  // The query has a connection but was never opened, so the error is the data layer's and comes
  // before any file is made.
  EXPECT_THROW(csv::DataSetToCSV(query, root / "closed.csv"), data::Error);
  EXPECT_FALSE(fs::exists(root / "closed.csv"));

  // A folder in the way: the temporary file is written, the rename fails.
  query.open(data::sql::A8);
  fs::create_directory(root / "kept" / "ZD_Item.CSV");
  try {
    csv::DataSetToCSV(query, root / "kept" / "ZD_Item.CSV");
    FAIL() << "no error";
  } catch (const csv::Error &e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file \"" +
                                         (root / "kept" / "ZD_Item.CSV").string() + "\"."),
              std::string::npos)
        << e.what();
  }
  EXPECT_TRUE(fs::is_directory(root / "kept" / "ZD_Item.CSV"));
  EXPECT_EQ(keptFiles(), std::vector<std::string>{"ZD_Item.CSV"}); // no temporary left behind

  // Here the folder itself does not exist, so the export cannot even create its temporary file.
  EXPECT_THROW(csv::DataSetToCSV(query, root / "missing" / "x.csv"), csv::Error);
}

TEST_F(CsvFiles, ImportReadsRecordsUpToTheFirstStopLine) {
  // The zero bytes need care: the s suffix keeps the text after them, and \000 uses up all three
  // octal digits, so that the 2 or 1 that follows stays a character of its own.
  const struct {
    const char *name;
    std::string file;
    Rows expected;
  } cases[] = {
      {"header never examined", "\r\n1,a\r\n", {{"1", "a"}}},
      {"header of any shape", "x,y,z,,\r\n1,a\n", {{"1", "a"}}},
      {"only a header", "ID,ItemName\r\n", {}},
      {"empty file", "", {}},
      {"empty line stops", "h\r\n1,a\r\n\r\n2,b\r\n", {{"1", "a"}}},
      {"blank line stops", "h\r\n1,a\r\n \t \r\n2,b\r\n", {{"1", "a"}}},
      {"commas stop", "h\r\n1,a\r\n,\r\n2,b\r\n", {{"1", "a"}}},
      {"commas with blanks stop", "h\r\n1,a\r\n , \r\n2,b\r\n", {{"1", "a"}}},
      {"stop line ignores bad lines after it", "h\r\n1,a\r\n,\r\nbad\r\n", {{"1", "a"}}},
      {"values kept untrimmed", "h\r\n1, a \r\n2,\r\n", {{"1", " a "}, {"2", ""}}},
      {"quotes inside a value are text", "h\r\n1,it's \"a\"\r\n", {{"1", "it's \"a\""}}},
      {"quoted as spreadsheets quote",
       "h\r\n\"1\",\"a,\"\"b\"\"\r\nc\"\r\n",
       {{"1", "a,\"b\"\r\nc"}}},
      {"line of commas inside quotes is a value",
       "h\r\n1,\"\r\n,,\r\n\"\r\n2,b\r\n",
       {{"1", "\r\n,,\r\n"}, {"2", "b"}}},
      {"zero character ends the file", "h\r\n1,a\r\n\0002,b\r\n"s, {{"1", "a"}}},
      {"UTF-8 mark", "\xEF\xBB\xBFh\r\n1,设备\r\n", {{"1", "设备"}}},
      {"UTF-16LE mark", "\xFF\xFEh\0\n\0001\0,\0\xBE\x8B\x07\x59"s, {{"1", "设备"}}},
  };
  for (const auto &c : cases) {
    // The old row has to go in every case, even for an empty file, which is a valid import of no
    // rows.
    exec("DELETE FROM ZD_Item; INSERT INTO ZD_Item VALUES (50, 'old')");
    csv::ImportReport report;
    EXPECT_NO_THROW(
        csv::ImportCSVFile("zd_item.CSV", upload(c.file), root / "kept", connection, &report))
        << c.name;
    EXPECT_EQ(rows("ZD_Item"), c.expected) << c.name;
    // The name was given as zd_item.CSV; the report carries the table's own spelling.
    EXPECT_EQ(report.table, "ZD_Item") << c.name;
    EXPECT_EQ(report.rows, c.expected.size()) << c.name;
    // Counts the whole upload, with any byte order mark and whatever follows the stop line.
    EXPECT_EQ(report.bytes, c.file.size()) << c.name;
  }
}

// What Excel on Chinese Windows saves: code page 936, CR LF, quotes only around the fields that
// need them, a line break inside a cell as a lone LF.
TEST_F(CsvFiles, AFileSavedByExcelImports) {
  // The literal is UTF-8 in this source, so it is encoded first to give the importer the bytes of
  // an ANSI file. Doubled quotes inside a quoted field come back as single ones, and the lone LF
  // in the last field must not become CR LF.
  const std::string file = csv::EncodeAnsi(
      "UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注\r\n"
      "1,显示器,P2419H,2024-01-05,\"戴尔,中国\",1200,在用,财务部,\"含底座,HDMI线\"\r\n"
      "2,打印机,\"M1005 \"\"旧\"\"\",2019-03-01,惠普,900,停用,行政部,\"第一行\n第二行\"\r\n");
  ASSERT_NO_THROW(import("MainTable.CSV", file));
  EXPECT_EQ(rows("MainTable"), (Rows{{"1", "显示器", "P2419H", "2024-01-05", "戴尔,中国", "1200",
                                      "在用", "财务部", "含底座,HDMI线"},
                                     {"2", "打印机", "M1005 \"旧\"", "2019-03-01", "惠普", "900",
                                      "停用", "行政部", "第一行\n第二行"}}));
}

// The user is told what an import left unread after its stop line; the lines are the file's.
TEST_F(CsvFiles, ImportReportsTheStopLineAndTheLinesAfterIt) {
  const struct {
    const char *name;
    std::string file;
    std::size_t rows, stopLine, linesNotRead;
  } cases[] = {
      {"no stop line", "h\r\n1,a\r\n2,b\r\n", 2, 0, 0},
      {"stop line at the end", "h\r\n1,a\r\n\r\n", 1, 3, 0},
      {"data after it", "h\r\n1,\"a\r\nb\"\r\n,,\r\n2,b\r\n\r\n , \r\n3,c\r\nx", 1, 4, 3},
      {"only blanks after it", "h\r\n1,a\r\n \r\n\r\n,\r\n", 1, 3, 0},
  };
  for (const auto &c : cases) {
    exec("DELETE FROM ZD_Item; INSERT INTO ZD_Item VALUES (50, 'old'), (51, 'older')");
    csv::ImportReport report;
    ASSERT_NO_THROW(
        csv::ImportCSVFile("ZD_Item.CSV", upload(c.file), root / "kept", connection, &report))
        << c.name;
    EXPECT_EQ(report.rowsBefore, 2u) << c.name;
    EXPECT_EQ(report.rows, c.rows) << c.name;
    EXPECT_EQ(report.stopLine, c.stopLine) << c.name;
    EXPECT_EQ(report.linesNotRead, c.linesNotRead) << c.name;
  }
}

TEST_F(CsvFiles, AllNineFieldsAreSplitAtEveryComma) {
  // Eight commas make nine fields, the fourth of them empty. The quotes in c"d" come after the
  // field has begun, so they are text and do not join fields.
  ASSERT_NO_THROW(import("MainTable.csv", "h\r\n7, , ,,a'b,c\"d\",x,y, z \r\n"));
  EXPECT_EQ(rows("MainTable"), (Rows{{"7", " ", " ", "", "a'b", "c\"d\"", "x", "y", " z "}}));
}

TEST_F(CsvFiles, AFailingLineLeavesTheTableAsItWas) {
  const struct {
    const char *name;
    std::string line;
    std::string message;
  } cases[] = {
      {"too few fields", "3", "字段数 1"},
      {"too many fields", "3,a,b", "字段数 3"},
      {"blanks and commas are fields", " , ,", "字段数 3"},
      {"duplicate key", "1,c", "主键重复"},
      {"key not an integer", "x,c", "主键不是整数"},
      {"empty key", ",c", "主键不是整数"},
      // Keys the browser cannot hold exactly, or that leave no key for the next add.
      {"key at the top of SQLite's range", "9223372036854775807,c", "超出范围"},
      {"key past 2^53-1", "9007199254740992,c", "超出范围"},
      {"key spelt as a real number", "1e16,c", "超出范围"},
      {"zero key", "0,c", "超出范围"},
      {"negative key", "-5,c", "超出范围"},
  };
  // Each case after two good lines, and after sixty, with forty more behind it: records go in
  // many to a statement, and the failing one must still be named, in the middle of its batch too.
  for (int before : {2, 60}) {
    for (const auto &c : cases) {
      exec("DELETE FROM ZD_Item; INSERT INTO ZD_Item VALUES (50, 'old')");
      std::string file = "ID,ItemName\r\n";
      for (int i = 1; i <= before; ++i)
        file += std::to_string(i == 50 ? 500 : i) + "," + std::string(i % 2 ? "a" : "b") + "\r\n";
      file += c.line + "\r\n";
      for (int i = 1; i <= (before > 2 ? 40 : 1); ++i)
        file += std::to_string(1000 + i) + ",z\r\n";
      const std::string line = "第 " + std::to_string(before + 2) + " 行";
      try {
        import("ZD_Item.CSV", file);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const csv::Error &e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(line), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
      }
      EXPECT_EQ(rows("ZD_Item"), (Rows{{"50", "old"}})) << c.name;
    }
  }

  // Of two faults the first is named, though the later one is found before the first's record
  // went in.
  std::string file = "ID,ItemName\r\n";
  for (int i = 1; i <= 40; ++i)
    file += std::to_string(i) + ",a\r\n";
  file += "7,dup\r\n41,b\r\n42\r\n";
  try {
    import("ZD_Item.CSV", file);
    ADD_FAILURE() << "no error";
  } catch (const csv::Error &e) {
    EXPECT_NE(std::string(e.what()).find("第 42 行: 主键重复"), std::string::npos) << e.what();
  }
}

// An interrupted statement (the server stopping) rolls the whole transaction back: the import must
// end there, not put the rest of the batch in one by one, where each would stay on its own.
TEST_F(CsvFiles, AnImportInterruptedInABatchChangesNothing) {
  exec("DELETE FROM ZD_Item; INSERT INTO ZD_Item VALUES (50, 'old')");
  std::string file = "ID,ItemName\r\n";
  for (int i = 1; i <= 100; ++i)
    file += std::to_string(i) + ",新" + std::to_string(i) + "\r\n";
  // Interrupts the first statement long enough to be a batch of records.
  int calls = 0;
  sqlite3_progress_handler(
      connection.db().getHandle(), 200,
      [](void *count) { return ++*static_cast<int *>(count) == 1 ? 1 : 0; }, &calls);
  try {
    import("ZD_Item.CSV", file);
    ADD_FAILURE() << "no error";
  } catch (const csv::Error &e) {
    EXPECT_NE(std::string(e.what()).find("第 2 行"), std::string::npos) << e.what();
  }
  sqlite3_progress_handler(connection.db().getHandle(), 0, nullptr, nullptr);
  EXPECT_EQ(calls > 0, true);
  EXPECT_EQ(rows("ZD_Item"), (Rows{{"50", "old"}}));
}

// Keys as people type them, many records to a statement or one alone (a record far longer than the
// others too): each stored under the number it spells, with its own text.
TEST_F(CsvFiles, KeysSpeltInAnyWayGoInUnderTheirNumber) {
  std::string file = "ID,ItemName\r\n";
  Rows expected;
  for (int i = 1; i <= 100; ++i) {
    const std::string key = std::to_string(i);
    const std::string spelt = i % 7 == 0 ? " " + key : i % 11 == 0 ? "00" + key : key;
    std::string name = "名称" + key;
    if (i == 40)
      while (name.size() < 100000)
        name += "很长的名称 " + key;
    file += spelt + "," + name + "\r\n";
    expected.push_back({key, name});
  }
  ASSERT_NO_THROW(import("ZD_Item.CSV", file));
  EXPECT_EQ(rows("ZD_Item"), expected);
}

// A failure far into a large file, after a hundred thousand inserts in the same transaction, still
// takes every one of them back.
TEST_F(CsvFiles, AFailingLineAfterAHundredThousandGoodOnesLeavesTheTableAsItWas) {
  exec("INSERT INTO MainTable (UUID, 设备类型) VALUES (7, 'old')");
  const Rows before = rows("MainTable");
  std::string file = "UUID,设备类型,设备型号,购入日期,购入厂家,购入初值,设备状态,所属部门,备注\r\n";
  for (int i = 1; i <= 100000; ++i)
    file += std::to_string(i) + ",新,型号 " + std::to_string(i) +
            ",2020-01-01,厂家,100,在用,部门,"
            "备注\r\n";
  file += "100001,新,too few fields\r\n";
  try {
    import("MainTable.CSV", file);
    ADD_FAILURE() << "no error";
  } catch (const csv::Error &e) {
    EXPECT_NE(std::string(e.what()).find("第 100002 行"), std::string::npos) << e.what();
  }
  // The file also has a record with key 7, so the old row must come back with its own values, not
  // merely as some row with that key.
  EXPECT_EQ(rows("MainTable"), before);
}

TEST_F(CsvFiles, RefusedNamesChangeAndCopyNothing) {
  exec("INSERT INTO ZD_Item VALUES (50, 'old')");
  // Only one ending is dropped from a name: Zd_Item.txt is accepted in a later test, but
  // ZD_Item.CSV.txt is not. A path that ends in a separator has no file name, and sqlite_master
  // shows that being a table of the database is not enough.
  for (const std::string name : {"ZD_Item.CSV.txt", "Other.CSV", "", ".CSV", "C:\\ZD_Item\\",
                                 "C:\\data\\sqlite_master.csv", "MainTable (1).CSV"}) {
    EXPECT_THROW(import(name, "ID,ItemName\r\n1,a\r\n"), csv::Error) << name;
    EXPECT_EQ(rows("ZD_Item"), (Rows{{"50", "old"}})) << name;
    // The name has to be checked before the copy is made, or refused uploads would pile up in the
    // folder.
    EXPECT_TRUE(keptFiles().empty()) << name;
  }
  // A browser's second download of a table: the message says which names are taken.
  try {
    import("MainTable (1).CSV", "");
    ADD_FAILURE() << "no error";
  } catch (const csv::Error &e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("\"MainTable (1)\""), std::string::npos) << message;
    EXPECT_NE(message.find("MainTable.CSV、ZD_Item.CSV、ZD_State.CSV、ZD_Org.CSV"),
              std::string::npos)
        << message;
  }
}

TEST_F(CsvFiles, AcceptedNamesKeepACopyAndImportIntoTheTable) {
  const struct {
    std::string clientName, keptName;
  } cases[] = {
      {"zd_item.csv", "zd_item.csv"},
      {"ZD_Item", "ZD_Item"},
      {"C:\\Users\\王\\ZD_Item.CSV", "ZD_Item.CSV"},
      {"/home/user/Zd_Item.txt", "Zd_Item.txt"},
  };
  for (const auto &c : cases) {
    // Starts each case with an empty folder, so that the one file found afterwards is this case's
    // copy.
    fs::remove_all(root / "kept");
    fs::create_directory(root / "kept");
    exec("DELETE FROM ZD_Item");
    const std::string bytes = "ID,ItemName\r\n1,\xC9\xE8\xB1\xB8\r\n";
    EXPECT_NO_THROW(import(c.clientName, bytes)) << c.clientName;
    EXPECT_EQ(rows("ZD_Item"), (Rows{{"1", "设备"}})) << c.clientName;
    // The copy keeps the client's spelling without its folders, though the table is found in any
    // letter case.
    EXPECT_EQ(keptFiles(), std::vector<std::string>{c.keptName}) << c.clientName;
    // The copy is the upload byte for byte, not the text after conversion to UTF-8.
    EXPECT_EQ(csv::ReadFileBytes(root / "kept" / c.keptName), bytes) << c.clientName;
  }
}

TEST_F(CsvFiles, ImportReportsABusyDatabaseAndChangesNothing) {
  exec("INSERT INTO ZD_Item VALUES (50, 'old')");
  data::Connection other{process};
  other.open("DriverID=SQLite;Database=" + (root / "register.db").string());
  // Sent straight to SQLite, so it locks the database without taking the process's write turn. The
  // import thus gets its turn and then meets the lock, as it would with another process writing.
  other.db().exec("BEGIN IMMEDIATE");
  connection.db().setBusyTimeout(0); // fail at once instead of after the usual wait
  try {
    import("ZD_Item.CSV", "h\r\n1,a\r\n");
    ADD_FAILURE() << "no error";
  } catch (const csv::Error &e) {
    EXPECT_NE(std::string(e.what()).find("数据库正忙"), std::string::npos) << e.what();
  }
  other.db().exec("ROLLBACK");
  EXPECT_EQ(rows("ZD_Item"), (Rows{{"50", "old"}}));
}

// The write turn where an import takes it: another session's add and cell edit, started while a
// large import holds the turn, wait for it and then succeed, after the import. Their connection
// gives up on SQLite's lock at once, so without the turn they would fail instead of waiting.
TEST_F(CsvFiles, AnAddAndAnEditDuringAnImportWaitForItsTurnAndSucceed) {
  std::string file = "h\r\n";
  for (int i = 1; i <= 100000; ++i)
    file += std::to_string(i) + ",a,b,c,d,e,f,g,h\r\n";
  const fs::path uploaded = upload(file);
  std::thread importing(
      [&] { csv::ImportCSVFile("MainTable.CSV", uploaded, root / "kept", connection); });
  data::Process::State &state = process.state();
  bool held = false;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       !held && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    std::lock_guard lock(state.turnMutex);
    held = state.turnDepth > 0;
  }
  if (!held) {
    importing.join();
    FAIL() << "the import never held the write turn";
  }
  data::Connection other{process};
  other.open("DriverID=SQLite;Database=" + (root / "register.db").string());
  other.db().setBusyTimeout(0);
  data::Query write;
  write.setConnection(&other);
  const data::sql::Statement add =
      data::sql::insertEquipment({"a", "b", "c", "d", "e", "f", "g", "h"});
  EXPECT_NO_THROW(write.execSQL(add.text, add.params));
  EXPECT_NO_THROW(write.execSQL("UPDATE MainTable SET 备注 = ? WHERE UUID = ?",
                                {std::string("改"), std::int64_t{1}}));
  importing.join();
  const Rows all = rows("MainTable");
  ASSERT_EQ(all.size(), 100001u);
  EXPECT_EQ(all.front().back(), "改");
  EXPECT_EQ(all.back().front(), "100001"); // the add came after the import, not before it
}

// A register replaced by an import hands out keys after its own largest key, not after the largest
// key the table ever held.
TEST_F(CsvFiles, ReplacedRegisterNextKeyFollowsItsLargestKey) {
  // This is 2^53-1, the largest key an import accepts. The second import leaves 5 and 7, so the
  // next key must be 8; a counter that remembered the old maximum would go past the accepted
  // range.
  const std::string top = "9007199254740991";
  const std::string line = ",a,b,c,d,e,f,g,h\r\n";
  import("MainTable.CSV", "h\r\n" + top + line);
  import("MainTable.CSV", "h\r\n5" + line + "7" + line);
  data::Query add;
  add.setConnection(&connection);
  auto statement = data::sql::insertEquipment({"a", "b", "c", "d", "e", "f", "g", "h"});
  add.execSQL(statement.text, statement.params);
  EXPECT_EQ(rows("MainTable").back()[0], "8");
}

TEST_F(CsvFiles, ImportFailsWhenTheCopyCannotBeKept) {
  exec("INSERT INTO ZD_Item VALUES (50, 'old')");
  EXPECT_THROW(
      csv::ImportCSVFile("ZD_Item.CSV", upload("h\r\n1,a\r\n"), root / "missing", connection),
      csv::Error);
  EXPECT_EQ(rows("ZD_Item"), (Rows{{"50", "old"}}));
}

} // namespace

namespace {

// Before an import replaces a table the whole file is backed up, and the import is one operation
// of the history holding the table it replaced; an import that fails leaves no history.
TEST_F(CsvFiles, AnImportIsBackedUpFirstAndItsHistoryHoldsTheReplacedTable) {
  exec("INSERT INTO ZD_Item VALUES (50, 'old')");
  import("ZD_Item.CSV", "ID,ItemName\r\n1,a\r\n2,b\r\n");
  // Backups are written in the background; listing the folder without waiting could find none, or
  // an unfinished one.
  process.waitForBackups();
  std::vector<fs::path> backups;
  for (const auto &entry : fs::directory_iterator(root / "backup"))
    if (entry.path().filename().string().find("-import-") != std::string::npos)
      backups.push_back(entry.path());
  ASSERT_EQ(backups.size(), 1u);
  {
    // Opened as a database of its own, to show that the backup is complete and usable. Its only
    // row is the one from before the import: key 50 and "old" joined to "50old".
    SQLite::Database copy(backups[0].string());
    SQLite::Statement read(copy, "SELECT ID || ItemName FROM ZD_Item");
    ASSERT_TRUE(read.executeStep());
    EXPECT_EQ(read.getColumn(0).getString(), "50old");
    EXPECT_FALSE(read.executeStep());
  }
  SQLite::Statement op(connection.db(), "SELECT kind, summary, content IS NOT NULL FROM "
                                        "EquipReg_History");
  ASSERT_TRUE(op.executeStep());
  EXPECT_EQ(op.getColumn(0).getString(), "import");
  EXPECT_EQ(op.getColumn(1).getString(), "导入 ZD_Item: 2 条替换 1 条");
  EXPECT_EQ(op.getColumn(2).getInt(), 1);
  // The delete and the two inserts together make a single history row.
  EXPECT_FALSE(op.executeStep());

  // The second record fails on its key after the first was good. The count below must still be 1,
  // so the history entry is undone along with the rows.
  EXPECT_THROW(import("ZD_Item.CSV", "ID,ItemName\r\n1,a\r\nx,b\r\n"), csv::Error);
  SQLite::Statement count(connection.db(), "SELECT COUNT(*) FROM EquipReg_History");
  count.executeStep();
  EXPECT_EQ(count.getColumn(0).getInt(), 1);
}

} // namespace
