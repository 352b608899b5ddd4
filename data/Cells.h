#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3_value;
struct sqlite3_stmt;

// A compact, exact form of SQLite values for the history: a type byte, then the value (integers as
// zig-zag varints, reals as their 8 bytes, text and blobs with their length). Unlike JSON it keeps
// NULL, integer, real, text and blob apart, so an undo puts back exactly what was there.
namespace data::cells {

void PutVarint(std::string &out, std::uint64_t value);
void PutValue(std::string &out, sqlite3_value *value);
void PutColumn(std::string &out, sqlite3_stmt *statement, int column);

// Reads what Put* wrote, front to back. Throws data::Error on bytes that are not such a form.
class Reader {
public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool done() const { return rest_.empty(); }
  std::uint64_t varint();
  // Binds the next value to parameter index of statement (text and blobs without a copy: the bytes
  // must outlive the step).
  void bindNext(sqlite3_stmt *statement, int index);
  // The next value as text for people ("" for NULL, with isNull set).
  std::string textNext(bool &isNull);
  // Whether the next value equals column `column` of the statement's current row; consumes it.
  bool equalsNext(sqlite3_stmt *statement, int column);

  // One value as stored: its type (SQLITE_INTEGER …, SQLITE_NULL) and contents.
  struct Value {
    int type = 5; // SQLITE_NULL
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes; // text or blob, pointing into the reader's bytes
  };
  Value next();

private:
  std::string_view take(std::size_t size);
  std::string_view rest_;
};

// Whether two values are the same value of the same type.
bool SameValue(sqlite3_value *a, sqlite3_value *b);

// zstd, level 1: the whole old content of a replaced table, kept for months.
std::string Compress(std::string_view bytes);
// Throws data::Error on bytes that are not a zstd frame.
std::string Decompress(std::string_view bytes);

} // namespace data::cells
