#pragma once

#include "data/History.h"
#include "ui/About.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace app {

// What an office puts on the about page, read once at start-up from the settings file in the data
// folder. Lines are "name = value" (UTF-8; blank lines and lines starting with # or ; are
// comments), each name at most once:
//   author   = 设备科 王工                       (the author shown under the title)
//   contact  = 010-1234-5678                    (the contact number)
//   feedback = https://intranet/feedback.html   (the page the feedback link opens)
//   history_days   = 90   (days the history of changes is kept)
//   import_backups = 10   (backups taken before imports that are kept)
//   daily_backups  = 14   (daily backups that are kept)
// A missing file or a missing name keeps the neutral text of this build.
inline constexpr const char *OfficeSettingsFile = "equipreg.ini";

// Reads file, or gives the neutral texts when it does not exist. A file that cannot be read or
// holds a line that is not a known "name = value" throws std::runtime_error naming the file and
// the line, so the server refuses to start instead of showing something the office did not mean.
// The history and backup settings go to history when given (else they are only checked).
ui::AboutTexts ReadOfficeSettings(const std::filesystem::path &file,
                                  data::history::Settings *history = nullptr);

} // namespace app
