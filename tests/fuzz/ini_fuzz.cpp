// Feeds arbitrary settings files to the reading of equipreg.ini. A file is refused with the line
// that is wrong, or read into texts that the about page can show and a script can open: valid
// UTF-8 without control characters, a feedback address that is http(s) and cannot end the
// script's string, and numbers within their ranges. Reading the same file twice gives the same.

#include "app/OfficeSettings.h"
#include "web/Json.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void CheckText(const std::string &text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F)
      std::abort();
  try {
    (void)web::json(text).dump(); // throws on text that is not UTF-8
  } catch (const web::json::exception &) {
    std::abort();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const fs::path file = fs::current_path() / ("equipreg-" + std::to_string(::getpid()) + ".ini");
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  ui::AboutTexts texts;
  data::history::Settings history;
  try {
    texts = app::ReadOfficeSettings(file, &history);
  } catch (const std::runtime_error &e) {
    if (std::string(e.what()).find(file.string()) != 0)
      std::abort(); // the message names the file first
    return 0;
  }
  for (const std::string *text : {&texts.author, &texts.contact, &texts.feedback})
    CheckText(*text);
  // The page opens the address with window.open('<feedback>', ...): nothing may end the string.
  if (texts.feedback.find_first_of("'\"\\<>` ") != std::string::npos ||
      (texts.feedback.rfind("http://", 0) != 0 && texts.feedback.rfind("https://", 0) != 0))
    std::abort();
  if (history.keepDays < 1 || history.keepDays > 36500 || history.importBackups < 1 ||
      history.importBackups > 1000 || history.dailyBackups < 1 || history.dailyBackups > 1000)
    std::abort();
  data::history::Settings again;
  const ui::AboutTexts second = app::ReadOfficeSettings(file, &again);
  if (second.author != texts.author || second.contact != texts.contact ||
      second.feedback != texts.feedback || again.keepDays != history.keepDays)
    std::abort();
  return 0;
}
