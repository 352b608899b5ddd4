#pragma once

struct sqlite3;

namespace data {

class Process;

// Checkpoints of the write-ahead log, taken off the writers' path.
//
// SQLite copies the log back into the database file (and syncs both) in the commit that finds the
// log past a thousand pages: an import waited 40–100 ms for it before its answer, and a cell edit
// that happened to cross the line waited as long. Here a commit past that line only asks the
// process's checkpointing thread, which copies the log back on a connection of its own while the
// writer answers. The copy is passive: it never waits for readers or blocks a writer.
namespace checkpoints {

// Log pages past which a commit asks for a checkpoint (SQLite's own default).
constexpr int kPages = 1000;

// Installs the commit hook on a connection of the process in WAL mode; it replaces SQLite's own
// checkpoint in the commit.
void Watch(Process &process, sqlite3 *db);

// Ends the process's checkpointing thread (a checkpoint under way is finished first).
void Stop(Process &process);

} // namespace checkpoints

} // namespace data
