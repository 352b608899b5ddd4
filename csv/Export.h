#pragma once

#include "base/File.h"
#include "data/Query.h"

#include <filesystem>
#include <string>

namespace csv {

// Writes the dataset's fields and records to file as comma-separated text in the ANSI code page:
// a header line of field names, then one line per record, every line ended by CR LF. Values are
// written as they are, except that one holding a comma, CR or LF, or beginning with a double
// quote, goes in double quotes with its own quotes doubled (NeedsCsvQuotes), as spreadsheets
// write it, so that it reads back as one value.
// A relative file is relative to the current folder; the file is replaced in one step.
// Returns the file written, open for reading, so a caller can send exactly its bytes even if
// another session replaces the file a moment later. Afterwards the dataset stands on its last
// record. A closed dataset throws the data layer's error and writes nothing; a value holding a
// zero character, which no reader could get back, and a file that cannot be written throw
// csv::Error and leave any old file as it was (the zero character is reported first).
base::OpenFile DataSetToCSV(data::Query &dataset, const std::filesystem::path &file);

} // namespace csv
