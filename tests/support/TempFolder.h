#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <unistd.h>

// A fresh folder per test, named after the process and the test, removed with everything in it, so
// tests run side by side never see each other's files.
class TempFolder {
public:
  TempFolder() {
    static std::atomic<int> counter{0};
    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("equipreg-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
             (test ? std::string("-") + test->name() : std::string()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name = "test1.Sqlite3") const {
    return (path_ / name).string();
  }
  // The connection definition of a database file in the folder.
  std::string definition(const std::string &name = "test1.Sqlite3") const {
    return "DriverID=SQLite;Database=" + file(name);
  }

private:
  std::filesystem::path path_;
};

// Makes a folder the current folder (where a session's form opens the database) for its lifetime.
class CurrentFolder {
public:
  explicit CurrentFolder(const std::filesystem::path &folder)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(previous_); }
  CurrentFolder(const CurrentFolder &) = delete;
  CurrentFolder &operator=(const CurrentFolder &) = delete;

private:
  std::filesystem::path previous_;
};
