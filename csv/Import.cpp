#include "csv/Import.h"

#include "csv/Csv.h"
#include "data/Keys.h"
#include "data/Prepared.h"
#include "data/Schema.h"
#include "data/Statements.h"
#include "data/WriteScope.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace csv {
namespace {

// What went wrong in words a user can act on, with SQLite's own text for the details.
std::string Reason(const SQLite::Exception &e) {
  std::string what;
  switch (e.getExtendedErrorCode()) {
  case SQLITE_CONSTRAINT_PRIMARYKEY:
  case SQLITE_CONSTRAINT_UNIQUE:
    what = "主键重复";
    break;
  case SQLITE_MISMATCH:
    what = "主键不是整数";
    break;
  default:
    switch (e.getErrorCode()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      what = "数据库正忙";
      break;
    case SQLITE_CONSTRAINT:
      what = "违反约束";
      break;
    default:
      what = "数据库错误";
    }
  }
  return what + " (" + e.what() + ")";
}

// The reason of a file error without the server's folder: "Cannot create file "/srv/x". No space
// left on device" -> "No space left on device".
std::string WithoutPath(const std::string &message) {
  const std::size_t end = message.rfind("\". ");
  return end == std::string::npos ? "" : message.substr(end + 3);
}

// data::Trim without the copy: the characters of code 32 or below at both ends.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32)
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32)
    text.remove_suffix(1);
  return text;
}

std::string LineError(std::size_t line, const std::string &reason) {
  return "第 " + std::to_string(line) + " 行: " + reason;
}

} // namespace

void ImportCSVFile(const std::string &clientFileName, const std::filesystem::path &uploadedFile,
                   const std::filesystem::path &startFolder, data::Connection &connection,
                   ImportReport *report) {
  ImportReport unused;
  ImportReport &done = report != nullptr ? *report : unused;
  // Browsers send either a bare name or a full client path in either separator convention.
  std::size_t separator = clientFileName.find_last_of("\\/:");
  const std::string name =
      separator == std::string::npos ? clientFileName : clientFileName.substr(separator + 1);
  if (name.empty())
    throw Error("未指定要导入的文件名");
  const std::string requested = FileNameNoExt(name);
  const data::schema::Table *table = data::schema::find(requested);
  if (table == nullptr) {
    std::string accepted;
    for (const data::schema::Table &t : data::schema::tables())
      accepted += (accepted.empty() ? "" : "、") + std::string(t.name) + ".CSV";
    throw Error("不允许导入的表: \"" + requested + "\"。文件名决定导入哪个表，只能是 " + accepted +
                " (大小写和扩展名不限)。请把文件改名后重新导入。");
  }
  // Only a register table passes, so name is a table name plus extension: safe as a file name.
  done.table = table->name;

  connection.db(); // a closed connection fails here, before the copy

  // The bytes of this session's own upload, which nothing else writes, mapped rather than copied;
  // the kept copy may be replaced by another session at any moment, so it is never read back.
  std::unique_ptr<MappedFile> upload;
  try {
    upload = std::make_unique<MappedFile>(uploadedFile);
  } catch (const Error &) {
    throw Error("无法读取上传的文件 " + name); // the stored upload's path is the server's business
  }
  const std::string_view bytes = upload->bytes();
  done.bytes = bytes.size();

  CsvFileLines lines(bytes);
  const std::size_t columns = table->columns.size();
  const std::string tableName = table->name;

  // The whole import is one write of this process: other sessions' writes wait for it.
  std::optional<data::WriteScope> write;
  try {
    write.emplace(connection, data::Operation{data::OperationKind::Import, tableName, {}});
  } catch (const SQLite::Exception &e) {
    throw Error("无法清空表 " + tableName + ": " + Reason(e));
  }
  SQLite::Database &db = write->db();
  try {
    data::sql::Statement clear = data::sql::deleteAll(tableName);
    data::Prepared remove(db, clear.text);
    data::BindAll(remove.get(), clear.params);
    remove.exec();
    done.rowsBefore = static_cast<std::size_t>(sqlite3_changes64(db.getHandle()));
  } catch (const SQLite::Exception &e) {
    throw Error("无法清空表 " + tableName + ": " + Reason(e));
  }

  // The insert's text depends only on the table: prepared once, rebound for every line. It is
  // prepared on the raw handle so the values can be bound without a copy each.
  std::unique_ptr<data::Prepared> insert;
  try {
    insert = std::make_unique<data::Prepared>(
        db, data::sql::insertRow(tableName, std::vector<std::string>(columns)).text);
  } catch (const SQLite::Exception &e) {
    throw Error("无法写入表 " + tableName + ": " + Reason(e));
  }
  std::vector<std::string_view> fields;
  fields.reserve(columns);
  std::string unquoted;
  std::size_t inserted = 0;
  std::string_view record;
  std::size_t span = 0;
  lines.nextRecord(record, span); // the header
  for (std::size_t lineNumber = 1 + span; lines.nextRecord(record, span); lineNumber += span) {
    // A record of several lines holds quotes, so only a line of its own can stop the import.
    if (IsEmptyCSVLine(TrimBlanks(record))) {
      done.stopLine = lineNumber;
      done.linesNotRead = lines.countDataLinesLeft();
      break;
    }
    write->throwIfStopping(); // the transaction rolls back

    const std::size_t count = SplitCsvRecord(record, fields, unquoted, columns);
    if (count != columns)
      throw Error(LineError(lineNumber, "字段数 " + std::to_string(count) + " 与表 " + tableName +
                                            " 的列数 " + std::to_string(columns) + " 不符"));

    try {
      sqlite3_reset(insert->get());
      // Bound without a copy: the text outlives the statement's step.
      for (std::size_t f = 0; f < columns; ++f)
        data::BindTextNoCopy(insert->get(), static_cast<int>(f) + 1, fields[f]);
      insert->exec();
      ++inserted;
    } catch (const SQLite::Exception &e) {
      throw Error(LineError(lineNumber, Reason(e)));
    }
    // The key the row got, whatever text spelled it ("7", " 7", "7.0"): the browser would round
    // a larger one, and a key at the top of the range would leave no key for the next add.
    const std::int64_t key = sqlite3_last_insert_rowid(db.getHandle());
    if (!data::keys::InRange(key))
      throw Error(LineError(lineNumber, "主键 " + std::to_string(key) + " 超出范围 1…" +
                                            std::to_string(data::keys::kMaxKey)));
  }

  try {
    data::keys::FollowLargestKey(db, tableName, table->columns[0]);
  } catch (const SQLite::Exception &e) {
    throw Error("无法提交导入到表 " + tableName + ": " + Reason(e));
  }

  // The copy is kept only for an import that went in, so refused uploads leave nothing behind;
  // it is written before the commit, so a copy that cannot be kept still changes nothing.
  try {
    WriteFileReplacing(startFolder / name, bytes);
  } catch (const Error &e) {
    throw Error("无法保存导入文件的副本 " + name + ": " + WithoutPath(e.what()));
  }
  try {
    write->commit();
  } catch (const SQLite::Exception &e) {
    throw Error("无法提交导入到表 " + tableName + ": " + Reason(e));
  }
  done.rows = inserted;
}

} // namespace csv
