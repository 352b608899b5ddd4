#pragma once

#include "data/Connection.h"
#include "data/ResultSet.h"
#include "data/Values.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace data {

struct SharedResult;

// A large select of one table's rows in key order, read in parts on several threads at once: the
// table's key range is cut into pieces, each read through the select with a condition on the key,
// and the pieces' chunks are joined in key order. The first reading of the register after an
// import (or another program's change) is then a fraction of one thread's.
//
// The parts read one state of the database, or the select is not read in parts: each part's
// connection begins a read transaction and pins it by a first read, between two askings of the
// file's data version (shared_reads::FileVersion), which moves with every commit. The same version
// on both sides means no commit came between the first part's pinning and the last one's, so
// every part holds the database as that one commit left it (SQLite's WAL keeps a reader's state
// until its transaction ends). The caller's own connection reads one of the parts, so whatever
// interrupts it (the process stopping) stops the reading; a part that fails interrupts the others.
namespace split_read {

// Reads the rows of sql with params in parts, when the select may be shared and follows writes
// (shape says so: fields, key, shareable, followsWrites), its table's key range reaches the
// process's splitting size and at least one more connection is free. texts: each chunk's grid text
// is written as it is read, by its part, while the rows have at most mostTextCells cells. Returns
// null when the select is not read in parts (then the caller reads it as always): it is not
// eligible, the parts could not be shown to read one state of the database, or the process stops.
// The connection must be outside a transaction. Throws what a part's reading throws
// (SQLite::Exception, data::Error, std::bad_alloc), once every part has stopped and every
// connection has ended its transaction.
std::shared_ptr<const ResultSet::Rows> Read(Connection &connection, const std::string &sql,
                                            const std::vector<Param> &params,
                                            const SharedResult &shape, bool texts,
                                            std::size_t mostTextCells);

} // namespace split_read

} // namespace data
