/*
 * Makes a uniquely named folder under the system temp directory, hands out file paths and SQLite
 * connection definitions inside it, and deletes the whole tree on destruction.
 */
#pragma once

#include "data/Connection.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

// A fresh folder per test, removed afterwards, so tests never see each other's database files.
class TempDir {
public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("equipreg-data-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A killed earlier run with the same process id may have left this folder behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would terminate the tests.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name = "test1.Sqlite3") const {
    return (path_ / name).string();
  }
  std::string definition(const std::string &name = "test1.Sqlite3") const {
    return "DriverID=SQLite;Database=" + file(name);
  }

private:
  std::filesystem::path path_;
};
