/*
 * Turns SQLite values into a self-delimiting byte string and back, so a row can be stored as its
 * cells one after another with no separators. The Put functions append to a caller's string;
 * Reader walks the same bytes front to back, and next() is the one decoder that binding, display
 * text and comparison all go through. Since nothing marks a row or column, the caller must read
 * values in the order and number in which they were written. Compress and Decompress work on
 * finished strings and know nothing of the cell format.
 */
#include "data/Cells.h"

#include "data/Connection.h"

#include <sqlite3.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace data::cells {

namespace {

// These numbers are written into the stored bytes, so changing one makes existing history
// unreadable. They are separate from SQLite's own type codes, which next() maps them back to.
enum Type : char { kNull = 0, kInteger = 1, kReal = 2, kText = 3, kBlob = 4 };

void PutInteger(std::string &out, std::int64_t value) {
  out.push_back(kInteger);
  // Zig-zag moves the sign into the lowest bit so that small negative numbers stay short: 3
  // becomes 6 and -3 becomes 5, one byte each, where a plain -3 would take ten.
  PutVarint(out,
            (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63));
}

void PutReal(std::string &out, double value) {
  out.push_back(kReal);
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

void PutBytes(std::string &out, Type type, const void *data, int size) {
  out.push_back(type);
  PutVarint(out, static_cast<std::uint64_t>(size));
  if (size > 0)
    out.append(static_cast<const char *>(data), static_cast<std::size_t>(size));
}

Error Damaged() {
  return Error("历史记录已损坏，无法读取");
}

} // namespace

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last: 300
// is written as AC 02. Zero still takes one byte, and a full 64-bit value takes ten.
void PutVarint(std::string &out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

void PutValue(std::string &out, sqlite3_value *value) {
  switch (sqlite3_value_type(value)) {
  case SQLITE_INTEGER:
    return PutInteger(out, sqlite3_value_int64(value));
  case SQLITE_FLOAT:
    return PutReal(out, sqlite3_value_double(value));
  case SQLITE_TEXT: {
    // The text is fetched before its size, because fetching may convert the encoding and so change
    // the byte count.
    const unsigned char *text = sqlite3_value_text(value);
    return PutBytes(out, kText, text, sqlite3_value_bytes(value));
  }
  case SQLITE_BLOB: {
    const void *blob = sqlite3_value_blob(value);
    return PutBytes(out, kBlob, blob, sqlite3_value_bytes(value));
  }
  default:
    out.push_back(kNull);
  }
}

// One call for the cell, then the value's own accessors: each sqlite3_column_* call checks the
// statement again, and reading a whole table costs three of them per cell otherwise.
void PutColumn(std::string &out, sqlite3_stmt *statement, int column) {
  PutValue(out, sqlite3_column_value(statement, column));
}

// The size is checked before anything moves, so a length running past the end throws instead of
// reading beyond the buffer. The result points into the caller's bytes and is valid only as long
// as they are.
std::string_view Reader::take(std::size_t size) {
  if (size > rest_.size())
    throw Damaged();
  std::string_view taken = rest_.substr(0, size);
  rest_.remove_prefix(size);
  return taken;
}

std::uint64_t Reader::varint() {
  std::uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(take(1)[0]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0)
      return value;
  }
  // Ten bytes (shifts 0 to 63) all had their continuation bit set, more than PutVarint ever
  // writes.
  throw Damaged();
}

Reader::Value Reader::next() {
  Value v;
  switch (take(1)[0]) {
  case kNull:
    v.type = SQLITE_NULL;
    break;
  case kInteger: {
    const std::uint64_t z = varint();
    v.type = SQLITE_INTEGER;
    // Undoes the zig-zag: the right side is all ones for an odd z and zero for an even one, so 5
    // gives 2 ^ ~0 = -3 and 6 gives 3.
    v.integer = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
    break;
  }
  case kReal:
    v.type = SQLITE_FLOAT;
    // Copied bytewise because the eight bytes may start at any offset, unaligned for a double.
    std::memcpy(&v.real, take(sizeof v.real).data(), sizeof v.real);
    break;
  case kText:
    v.type = SQLITE_TEXT;
    v.bytes = take(static_cast<std::size_t>(varint()));
    break;
  case kBlob:
    v.type = SQLITE_BLOB;
    v.bytes = take(static_cast<std::size_t>(varint()));
    break;
  default:
    throw Damaged();
  }
  return v;
}

// Parameter indexes count from 1, unlike the columns of equalsNext. An empty text or blob still
// has a non-null pointer into the buffer, so it is bound as empty and not as NULL.
void Reader::bindNext(sqlite3_stmt *statement, int index) {
  const Value v = next();
  int rc = SQLITE_OK;
  switch (v.type) {
  case SQLITE_INTEGER:
    rc = sqlite3_bind_int64(statement, index, v.integer);
    break;
  case SQLITE_FLOAT:
    rc = sqlite3_bind_double(statement, index, v.real);
    break;
  case SQLITE_TEXT:
    rc = sqlite3_bind_text(statement, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                           SQLITE_STATIC);
    break;
  case SQLITE_BLOB:
    rc = sqlite3_bind_blob(statement, index, v.bytes.data(), static_cast<int>(v.bytes.size()),
                           SQLITE_STATIC);
    break;
  default:
    rc = sqlite3_bind_null(statement, index);
  }
  if (rc != SQLITE_OK)
    throw Error(std::string("history value cannot be bound: ") + sqlite3_errstr(rc));
}

std::string Reader::textNext(bool &isNull) {
  const Value v = next();
  isNull = v.type == SQLITE_NULL;
  switch (v.type) {
  case SQLITE_INTEGER:
    return std::to_string(v.integer);
  case SQLITE_FLOAT: {
    char buffer[32];
    // Fifteen digits show 0.1 as 0.1 but may not identify the exact double, so this text is for
    // display and not for restoring.
    std::snprintf(buffer, sizeof buffer, "%.15g", v.real);
    return buffer;
  }
  case SQLITE_TEXT:
    return std::string(v.bytes);
  case SQLITE_BLOB:
    return "(" + std::to_string(v.bytes.size()) + " 字节)";
  default:
    return "";
  }
}

bool Reader::equalsNext(sqlite3_stmt *statement, int column) {
  // Decoded before the types are compared, so the reader stands at the following value even when
  // the answer is false.
  const Value v = next();
  if (sqlite3_column_type(statement, column) != v.type)
    return false;
  switch (v.type) {
  case SQLITE_INTEGER:
    return sqlite3_column_int64(statement, column) == v.integer;
  case SQLITE_FLOAT:
    return sqlite3_column_double(statement, column) == v.real;
  case SQLITE_TEXT:
  case SQLITE_BLOB: {
    const void *data = v.type == SQLITE_TEXT
                           ? static_cast<const void *>(sqlite3_column_text(statement, column))
                           : sqlite3_column_blob(statement, column);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    // SQLite may return a null pointer for an empty blob, so memcmp is reached only with a size
    // above zero.
    return size == v.bytes.size() && (size == 0 || std::memcmp(data, v.bytes.data(), size) == 0);
  }
  default:
    return true;
  }
}

bool SameValue(sqlite3_value *a, sqlite3_value *b) {
  const int type = sqlite3_value_type(a);
  if (type != sqlite3_value_type(b))
    return false;
  switch (type) {
  case SQLITE_INTEGER:
    return sqlite3_value_int64(a) == sqlite3_value_int64(b);
  case SQLITE_FLOAT:
    return sqlite3_value_double(a) == sqlite3_value_double(b);
  case SQLITE_TEXT:
  case SQLITE_BLOB: {
    const void *x = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_value_text(a))
                                        : sqlite3_value_blob(a);
    const int xs = sqlite3_value_bytes(a);
    const void *y = type == SQLITE_TEXT ? static_cast<const void *>(sqlite3_value_text(b))
                                        : sqlite3_value_blob(b);
    const int ys = sqlite3_value_bytes(b);
    return xs == ys && (xs == 0 || std::memcmp(x, y, static_cast<std::size_t>(xs)) == 0);
  }
  default:
    return true;
  }
}

std::string Compress(std::string_view bytes) {
  // Compressed into room that is not cleared first, then copied out at its own size: a table's
  // room would otherwise be written twice and kept at its whole size with the history.
  const std::size_t room = ZSTD_compressBound(bytes.size());
  const std::unique_ptr<char[]> out(new char[room]);
  const std::size_t size = ZSTD_compress(out.get(), room, bytes.data(), bytes.size(), 1);
  if (ZSTD_isError(size))
    throw Error(std::string("history cannot be compressed: ") + ZSTD_getErrorName(size));
  return std::string(out.get(), size);
}

std::string Decompress(std::string_view bytes) {
  const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  // Compress makes its frame in a single call, which records the content size in the header; a
  // frame without one did not come from there.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
    throw Damaged();
  std::string out(static_cast<std::size_t>(size), '\0');
  const std::size_t got = ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size());
  if (ZSTD_isError(got) || got != size)
    throw Damaged();
  return out;
}

} // namespace data::cells
