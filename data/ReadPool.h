#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct sqlite3;

namespace data {

// Read-only connections the process keeps for reading parts of one large select at once (see
// data/SplitRead.h), per database file. Opening a connection costs more than a small reading, so
// they stay open between readings; only a few are lent at a time in the whole process, so thirty
// sessions' readings never run more threads than the machine has cores.
class ReadPool {
public:
  // A connection lent for one reading, given back when the lease goes. The reading ends its
  // transaction before; one left open is rolled back, and one that failed in a way that may leave
  // it unfit (anything but an interrupt) is closed instead of kept.
  class Lease {
  public:
    Lease(ReadPool *pool, std::pair<dev_t, ino_t> file, std::size_t generation, sqlite3 *db)
        : pool_(pool), file_(file), generation_(generation), db_(db) {}
    Lease(Lease &&other) noexcept;
    Lease &operator=(Lease &&) = delete;
    Lease(const Lease &) = delete;
    ~Lease();
    sqlite3 *get() const { return db_; }
    // The connection must not be kept: it goes closed.
    void discard() { keep_ = false; }

  private:
    ReadPool *pool_;
    std::pair<dev_t, ino_t> file_;
    std::size_t generation_;
    sqlite3 *db_;
    bool keep_ = true;
  };

  ReadPool() = default;
  ~ReadPool();
  ReadPool(const ReadPool &) = delete;
  ReadPool &operator=(const ReadPool &) = delete;

  // Up to `wanted` connections to the file (path, device and inode of the file the caller has
  // open), as many as are free while at most `most` are lent in the process; possibly none.
  // Never throws: a connection that does not open, or opens another file (the path now leads
  // elsewhere), is left out.
  std::vector<Lease> take(const std::string &path, dev_t device, ino_t inode, std::size_t wanted,
                          std::size_t most);
  // Interrupts whatever the lent connections run (the process stops).
  void interruptAll();
  // Closes the kept connections of a file (its last session's connection closed); those lent go
  // closed when given back.
  void forget(dev_t device, ino_t inode);
  // How many connections are lent right now; for tests.
  std::size_t lent() const;

private:
  void giveBack(std::pair<dev_t, ino_t> file, std::size_t generation, sqlite3 *db, bool keep);

  struct File {
    std::size_t generation = 0;
    std::vector<sqlite3 *> idle;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<dev_t, ino_t>, File> files_;
  std::set<sqlite3 *> lent_;
  std::size_t opening_ = 0; // being opened for a lease, counted as lent
  std::size_t generations_ = 0;
};

} // namespace data
