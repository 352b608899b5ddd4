#include "csv/Import.h"

#include "csv/Csv.h"
#include "data/Keys.h"
#include "data/Prepared.h"
#include "data/Schema.h"
#include "data/Statements.h"
#include "data/Text.h"
#include "data/WriteScope.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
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

std::string LineError(std::size_t line, const std::string &reason) {
  return "第 " + std::to_string(line) + " 行: " + reason;
}

// The file's own name: browsers send either a bare name or a full client path in either separator
// convention.
std::string ClientBaseName(const std::string &clientFileName) {
  const std::size_t separator = clientFileName.find_last_of("\\/:");
  const std::string name =
      separator == std::string::npos ? clientFileName : clientFileName.substr(separator + 1);
  if (name.empty())
    throw Error("未指定要导入的文件名");
  return name;
}

// The register table a file of this name replaces; any other name is refused, naming the four.
const data::schema::Table &TableNamedBy(const std::string &name) {
  const std::string requested = FileNameNoExt(name);
  if (const data::schema::Table *table = data::schema::find(requested))
    return *table;
  std::string accepted;
  for (const data::schema::Table &t : data::schema::tables())
    accepted += (accepted.empty() ? "" : "、") + std::string(t.name) + ".CSV";
  throw Error("不允许导入的表: \"" + requested + "\"。文件名决定导入哪个表，只能是 " + accepted +
              " (大小写和扩展名不限)。请把文件改名后重新导入。");
}

// The bytes of this session's own upload, which nothing else writes, mapped rather than copied;
// the kept copy may be replaced by another session at any moment, so it is never read back.
std::unique_ptr<MappedFile> MapUpload(const std::filesystem::path &uploadedFile,
                                      const std::string &name) {
  try {
    return std::make_unique<MappedFile>(uploadedFile);
  } catch (const Error &) {
    throw Error("无法读取上传的文件 " + name); // the stored upload's path is the server's business
  }
}

// One import's write: the table emptied, then one record inserted at a time, all in one write of
// this process (other sessions' writes wait for it), committed only when every record went in.
class TableReplacement {
public:
  TableReplacement(data::Connection &connection, const data::schema::Table &table)
      : table_(table), name_(table.name), columns_(table.columns.size()) {
    try {
      write_.emplace(connection, data::Operation{data::OperationKind::Import, name_, {}});
    } catch (const SQLite::Exception &e) {
      throw Error("无法清空表 " + name_ + ": " + Reason(e));
    }
  }

  // Deletes the table's rows; returns how many it held.
  std::size_t clear() {
    SQLite::Database &db = write_->db();
    try {
      data::sql::Statement clear = data::sql::deleteAll(name_);
      data::Prepared remove(db, clear.text);
      data::BindAll(remove.get(), clear.params);
      // This SQLite is built to overwrite every deleted byte, so emptying the register wrote all
      // of its pages again as zeros (a million records: 180 ms of the import, 40 without). The
      // rows are not gone anyway: the history keeps the replaced table for its undo.
      const int secureDelete = db.execAndGet("PRAGMA secure_delete").getInt();
      db.exec("PRAGMA secure_delete=FAST");
      remove.exec();
      db.exec("PRAGMA secure_delete=" + std::to_string(secureDelete));
      return static_cast<std::size_t>(sqlite3_changes64(db.getHandle()));
    } catch (const SQLite::Exception &e) {
      throw Error("无法清空表 " + name_ + ": " + Reason(e));
    }
  }

  // Inserts the records after the header up to the first empty one; returns how many.
  std::size_t insertRecords(CsvFileLines &lines, ImportReport &done) {
    prepareInsert();
    std::vector<Record> batch(kBatch);
    std::size_t held = 0; // records of the batch waiting to go in
    Record alone;         // a record as it was read, its fields views of the lines' text
    std::size_t inserted = 0;
    std::string_view record;
    std::size_t span = 0;
    lines.nextRecord(record, span); // the header
    for (std::size_t lineNumber = 1 + span; lines.nextRecord(record, span); lineNumber += span) {
      // A record of several lines holds quotes, so only a line of its own can stop the import.
      if (IsEmptyCSVLine(data::TrimView(record))) {
        done.stopLine = lineNumber;
        done.linesNotRead = lines.countDataLinesLeft();
        break;
      }
      write_->throwIfStopping(); // the transaction rolls back
      const std::size_t count = SplitCsvRecord(record, alone.fields, alone.unquoted, columns_);
      if (count != columns_) {
        flush(batch, held); // a record before this one that cannot go in is named first
        throw Error(LineError(lineNumber, "字段数 " + std::to_string(count) + " 与表 " + name_ +
                                              " 的列数 " + std::to_string(columns_) + " 不符"));
      }
      alone.line = lineNumber;
      ++inserted;
      if (!PlainKey(alone.fields[0]) || record.size() > kMostBatchedBytes) {
        // A key checked as SQLite reads it ("7.0", " 7", one beyond the range), or a record too
        // large to copy for a batch (it is a view of the lines' text, theirs only until the next
        // record): alone, after those before it.
        flush(batch, held);
        insertOne(alone);
        continue;
      }
      batch[held].take(alone);
      if (++held == kBatch)
        flush(batch, held);
    }
    flush(batch, held);
    return inserted;
  }

  // Hands out keys after the largest imported one, keeps the copy of the file, and commits. The
  // copy is kept only for an import that went in, so refused uploads leave nothing behind; it is
  // written before the commit, so a copy that cannot be kept still changes nothing.
  void keepCopyAndCommit(const std::filesystem::path &copy, const std::string &name,
                         std::string_view bytes) {
    try {
      data::keys::FollowLargestKey(write_->db(), name_, table_.columns[0]);
    } catch (const SQLite::Exception &e) {
      throw Error("无法提交导入到表 " + name_ + ": " + Reason(e));
    }
    try {
      WriteFileReplacing(copy, bytes);
    } catch (const FileError &e) {
      throw Error("无法保存导入文件的副本 " + name + ": " + e.reason());
    }
    try {
      write_->commit();
    } catch (const SQLite::Exception &e) {
      throw Error("无法提交导入到表 " + name_ + ": " + Reason(e));
    }
  }

private:
  // The insert's text depends only on the table: prepared once, rebound for every line. It is
  // prepared on the raw handle so the values can be bound without a copy each.
  //
  // Records go in kBatch at a time, through one statement of that many rows: a statement for each
  // record cost SQLite a quarter more of the inserting (1,000,000 records). A statement that fails
  // puts in none of its rows (SQLite backs the statement out), so a batch that fails goes in again
  // one record at a time, and the error names the record's line as before.
  void prepareInsert() {
    try {
      const std::string one = data::sql::insertRow(name_, std::vector<std::string>(columns_)).text;
      insert_ = std::make_unique<data::Prepared>(write_->db(), one);
      const std::string row = one.substr(one.find(" VALUES ") + 8);
      std::string many = one;
      for (std::size_t i = 1; i < kBatch; ++i)
        many += ", " + row;
      insertMany_ = std::make_unique<data::Prepared>(write_->db(), many);
    } catch (const SQLite::Exception &e) {
      throw Error("无法写入表 " + name_ + ": " + Reason(e));
    }
  }

  // A record and its line; in the batch its fields are views of its own copy of their text.
  struct Record {
    std::vector<std::string_view> fields;
    std::string unquoted; // what SplitCsvRecord took the quotes off
    std::string text;
    std::size_t line = 0;

    // Holds a copy of the other's fields: the lines and the other record move on.
    void take(const Record &other) {
      text.clear();
      for (std::string_view field : other.fields)
        text += field;
      fields.resize(other.fields.size());
      std::size_t at = 0;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        fields[f] = std::string_view(text).substr(at, other.fields[f].size());
        at += other.fields[f].size();
      }
      line = other.line;
    }
  };
  static constexpr std::size_t kBatch = 32;
  // Records longer than this go in alone, not copied for a batch: a line of hundreds of megabytes
  // would be held twice.
  static constexpr std::size_t kMostBatchedBytes = 64 * 1024;

  // A key of 1 to 15 digits, not all zeros: a key SQLite takes as that number, inside the range.
  static bool PlainKey(std::string_view key) {
    return !key.empty() && key.size() <= 15 &&
           std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           key.find_first_not_of('0') != std::string_view::npos;
  }

  // Puts in the records waiting in the batch: a whole batch in one statement, else one by one.
  void flush(std::vector<Record> &batch, std::size_t &held) {
    const std::size_t count = std::exchange(held, 0);
    if (count == kBatch) {
      try {
        sqlite3_stmt *many = insertMany_->get();
        sqlite3_reset(many);
        for (std::size_t r = 0; r < count; ++r)
          for (std::size_t f = 0; f < columns_; ++f)
            data::BindTextNoCopy(many, static_cast<int>(r * columns_ + f) + 1, batch[r].fields[f]);
        insertMany_->exec();
        return;
      } catch (const SQLite::Exception &e) {
        sqlite3_reset(insertMany_->get());
        // A record that breaks a rule (a key twice, a key no number) fails only the statement:
        // nothing of it went in, and one by one the record is found and its line named. Anything
        // else (the server stopping, a full disk) may have rolled the whole import back already,
        // and a record put in after that would stay: the import ends here.
        const int code = e.getErrorCode();
        if ((code != SQLITE_CONSTRAINT && code != SQLITE_MISMATCH) ||
            sqlite3_get_autocommit(write_->db().getHandle()))
          throw Error(LineError(batch[0].line, Reason(e)));
      }
    }
    for (std::size_t r = 0; r < count; ++r)
      insertOne(batch[r]);
  }

  void insertOne(const Record &record) {
    const std::size_t lineNumber = record.line;
    try {
      sqlite3_reset(insert_->get());
      // Bound without a copy: the text outlives the statement's step.
      for (std::size_t f = 0; f < columns_; ++f)
        data::BindTextNoCopy(insert_->get(), static_cast<int>(f) + 1, record.fields[f]);
      insert_->exec();
    } catch (const SQLite::Exception &e) {
      throw Error(LineError(lineNumber, Reason(e)));
    }
    // The key the row got, whatever text spelled it ("7", " 7", "7.0"): the browser would round
    // a larger one, and a key at the top of the range would leave no key for the next add.
    const std::int64_t key = sqlite3_last_insert_rowid(write_->db().getHandle());
    if (!data::keys::InRange(key))
      throw Error(LineError(lineNumber, "主键 " + std::to_string(key) + " 超出范围 1…" +
                                            std::to_string(data::keys::kMaxKey)));
  }

  const data::schema::Table &table_;
  const std::string name_;
  const std::size_t columns_;
  std::optional<data::WriteScope> write_;
  std::unique_ptr<data::Prepared> insert_;
  std::unique_ptr<data::Prepared> insertMany_;
};

} // namespace

const data::schema::Table &TableOfFileName(const std::string &clientFileName) {
  return TableNamedBy(ClientBaseName(clientFileName));
}

void ImportCSVFile(const std::string &clientFileName, const std::filesystem::path &uploadedFile,
                   const std::filesystem::path &startFolder, data::Connection &connection,
                   ImportReport *report) {
  ImportReport unused;
  ImportReport &done = report != nullptr ? *report : unused;
  const std::string name = ClientBaseName(clientFileName);
  const data::schema::Table &table = TableNamedBy(name);
  // Only a register table passes, so name is a table name plus extension: safe as a file name.
  done.table = table.name;

  connection.db(); // a closed connection fails here, before the copy
  const std::unique_ptr<MappedFile> upload = MapUpload(uploadedFile, name);
  const std::string_view bytes = upload->bytes();
  done.bytes = bytes.size();
  CsvFileLines lines(bytes);

  TableReplacement replacement(connection, table);
  done.rowsBefore = replacement.clear();
  const std::size_t inserted = replacement.insertRecords(lines, done);
  replacement.keepCopyAndCommit(startFolder / name, name, bytes);
  done.rows = inserted;
}

} // namespace csv
