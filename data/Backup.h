#pragma once

#include "data/Connection.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

// Automatic copies of the database file, taken online with SQLite's backup API (a file copy of a
// database in WAL mode may miss changes or be damaged) into backup/ beside the database file: one
// before every import, one a day at the first write of the day. The newest few of each kind are
// kept (history::Settings). A backup that cannot be written is logged and never stops the write
// it precedes: the write matters more than its copy.
namespace data::backup {

// Where failures and written backups are reported (the server's log); nothing by default. tag
// names the session a copy taken on a thread of its own was for; empty when the line is written on
// the thread of the write itself.
using Logger = std::function<void(const std::string &tag, const std::string &line)>;
void SetLog(Logger log);

// The folder the backups of the connection's database go to.
std::filesystem::path Folder(const Connection &connection);

// Writes backup/<database name>-<kind>-<local time>.Sqlite3 and removes the oldest of that kind
// beyond keep. Returns the file written, or an empty path when it failed (logged). Never throws.
std::filesystem::path
Take(Connection &connection, const std::string &kind, int keep,
     std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Before an import. The copy holds what is committed when this is called; it is written on a
// thread of its own while the import goes on (data/ReadAside.h; Process::waitForBackups), or here
// where the database allows no such reading.
void BeforeImport(Connection &connection);
// Before a write: starts the day's backup, as BeforeImport does, when this process has not seen one of today yet (a
// restarted server finds today's file in the folder and takes none).
void DailyIfDue(Connection &connection,
                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// For tests: forget which day's backup was seen.
void ForgetDay();

} // namespace data::backup
