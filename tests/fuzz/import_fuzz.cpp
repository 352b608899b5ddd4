// Feeds arbitrary files to an import into a real database file, through the field split, the key
// checks and the write. The first byte picks the table and how the browser spells the file's name.
// A refused file leaves the table exactly as it was and keeps no copy; an imported one holds as
// many rows as the import reports, every key inside the range the browser can hold, and a copy of
// the file's very bytes. Exported and imported again, an imported table comes back the same.

#include "csv/Csv.h"
#include "csv/Export.h"
#include "csv/Import.h"
#include "data/Connection.h"
#include "data/History.h"
#include "data/Keys.h"
#include "data/Query.h"
#include "data/Schema.h"
#include "data/Text.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Fixture {
  fs::path folder;
  data::Process process; // before the connection, which it must outlive
  data::Connection connection{process};

  Fixture() {
    folder = fs::current_path() / ("import-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "kept");
    connection.open("DriverID=SQLite;Database=" + (folder / "register.db").string());
    fill();
  }

  void fill() {
    SQLite::Database &db = connection.db();
    db.exec("DELETE FROM MainTable; DELETE FROM ZD_Item; DELETE FROM ZD_State; DELETE FROM ZD_Org;"
            "DELETE FROM sqlite_sequence");
    db.exec("INSERT INTO ZD_Item VALUES (1,'电脑'),(7,'打印机')");
    db.exec("INSERT INTO ZD_State VALUES (2,'在用')");
    db.exec("INSERT INTO ZD_Org VALUES (3,'财务部'),(4,'后勤,仓库')");
    db.exec("INSERT INTO MainTable VALUES (5,'电脑','A','2020','联想','100','在用','财务部',NULL),"
            "(9,'打印机','B \"x\"','2021','惠普','200','在用','后勤,仓库','备注')");
  }

  // Every row of the table, key order, each value quoted as SQL quotes it.
  std::string dump(const data::schema::Table &table) {
    std::string columns;
    for (const char *column : table.columns)
      columns += std::string(columns.empty() ? "" : "||','||") + "quote(\"" + column + "\")";
    SQLite::Statement all(connection.db(), "SELECT " + columns + " FROM " + table.name +
                                               " ORDER BY 1");
    std::string text;
    while (all.executeStep())
      text += all.getColumn(0).getString() + "\n";
    return text;
  }

  std::int64_t count(const std::string &sql) {
    return connection.db().execAndGet(sql).getInt64();
  }
};

// The file's own name as a browser might send it for this table (the copy is kept under it), and
// the name sent: the same, or with the folder some browsers put before it.
std::string BaseName(const data::schema::Table &table, std::uint8_t how) {
  std::string name = table.name;
  if (how & 4)
    for (char &c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  name += (how & 8) ? ".csv" : ".CSV";
  if (how & 32)
    name = "no-table-" + name; // refused by its name
  return name;
}
std::string ClientName(const std::string &base, std::uint8_t how) {
  return (how & 16) ? "C:\\Users\\设备科\\" + base : base;
}

// The export writes the ANSI code page without a mark, and the import reads a file without a mark
// whose bytes are all well-formed UTF-8 as UTF-8. A few short texts in the code page are also
// well-formed UTF-8 (bytes EF 94 B5 E8 84 91 are three characters there and two in UTF-8), so
// those come back as other characters: a limit of the file format, not a fault of the round trip.
bool ReadAsUtf8(std::string_view exported) {
  return data::FindInvalidUtf8(exported) == std::string_view::npos &&
         std::any_of(exported.begin(), exported.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static Fixture fixture;
  static unsigned runs = 0;
  if (size == 0)
    return 0;
  if (++runs % 256 == 0) // the history of changes grows with every import
    fixture.connection.db().exec(std::string("DELETE FROM ") + data::history::kRows +
                                 "; DELETE FROM " + data::history::kOperations);
  const data::schema::Table &table = data::schema::tables()[data[0] % 4];
  const std::string base = BaseName(table, data[0]);
  const std::string name = ClientName(base, data[0]);
  const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);
  const fs::path upload = fixture.folder / "upload.bin";
  std::ofstream(upload, std::ios::binary | std::ios::trunc) << bytes;
  fs::remove_all(fixture.folder / "kept");
  fs::create_directories(fixture.folder / "kept");

  const std::string before = fixture.dump(table);
  csv::ImportReport report;
  try {
    csv::ImportCSVFile(name, upload, fixture.folder / "kept", fixture.connection, &report);
  } catch (const csv::Error &) {
    if (fixture.dump(table) != before || !fs::is_empty(fixture.folder / "kept"))
      std::abort();
    return 0;
  }
  if (data[0] & 32)
    std::abort(); // a name that is no table's was imported

  const std::string key = table.columns[0];
  if (fixture.count(std::string("SELECT count(*) FROM ") + table.name) !=
          static_cast<std::int64_t>(report.rows) ||
      fixture.count("SELECT count(*) FROM " + std::string(table.name) + " WHERE \"" + key +
                    "\" < 1 OR \"" + key + "\" > " + std::to_string(data::keys::kMaxKey)) != 0)
    std::abort();
  if (csv::ReadFileBytes(fixture.folder / "kept" / base) != bytes)
    std::abort();

  // Out and in again: the same table.
  const std::string imported = fixture.dump(table);
  data::Query query;
  query.setConnection(&fixture.connection);
  query.open(std::string("SELECT * FROM ") + table.name + " ORDER BY 1");
  const fs::path exported = fixture.folder / "export.bin";
  csv::DataSetToCSV(query, exported);
  query.close();
  csv::ImportCSVFile(std::string(table.name) + ".CSV", exported, fixture.folder / "kept",
                     fixture.connection);
  if (fixture.dump(table) != imported && !ReadAsUtf8(csv::ReadFileBytes(exported)))
    std::abort();
  fixture.fill();
  return 0;
}
