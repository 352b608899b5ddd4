#pragma once

#include "data/Connection.h"
#include "data/Schema.h"

#include <filesystem>
#include <string>

namespace csv {

// Replaces the rows of one table with the records of an uploaded comma-separated file.
// The table is the client's file name without folder and extension ("zd_item.csv" -> ZD_Item);
// a name that is not one of the register's tables throws csv::Error before anything is copied or
// changed. The upload is decoded as DecodeCsvBytes decodes it (a byte-order mark first, else
// UTF-8 when every byte is valid UTF-8, else the ANSI code page), and in one transaction the table
// is emptied and every line after the header inserted, up to the first line that is empty or
// commas only. Fields are read as SplitCsvRecord reads them: a well-formed quoted field may hold
// commas, quotes and line breaks. Any failing line rolls the whole import back and throws
// csv::Error naming the line, and nothing is written to startFolder. Once every line went in, the
// upload's bytes are kept as a copy under its client name in startFolder (written to a temporary
// name and renamed into place) just before the commit: a copy that cannot be written throws
// csv::Error and the import is rolled back. A return means it committed. With report, the table (once the name is accepted), the file's size (once
// read), the rows the table held before, the rows written (once committed) and where reading
// stopped are filled in as the import gets that far, for the log and the user's notice.
struct ImportReport {
  std::string table;
  std::size_t bytes = 0;
  std::size_t rowsBefore = 0;
  std::size_t rows = 0;
  // The line (counted from 1) that is empty or commas only and ended the import, 0 when the
  // records ran to the end of the file; and how many lines after it held something.
  std::size_t stopLine = 0;
  std::size_t linesNotRead = 0;
};
// The table a file of this client name is imported into; throws csv::Error with the message the
// user is shown for a name that is no table's (or no name). Checked before an upload is stored.
const data::schema::Table &TableOfFileName(const std::string &clientFileName);

void ImportCSVFile(const std::string &clientFileName, const std::filesystem::path &uploadedFile,
                   const std::filesystem::path &startFolder, data::Connection &connection,
                   ImportReport *report = nullptr);

} // namespace csv
