#include "app/OfficeSettings.h"

#include "data/Text.h"

#include <fstream>
#include <map>
#include <sstream>

namespace app {
namespace {

// Blanks only, unlike data::Trim (everything up to code 32): a control character at either end of a
// value is not trimmed away here but refused below, with the line it is on.
std::string Trim(const std::string &text) {
  const char *blanks = " \t\r";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos)
    return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The feedback page opens from a script of the page, so the address must be a plain web address:
// http or https, and none of the characters that could end the script's string or add to it.
bool IsPlainWebAddress(const std::string &address) {
  if (address.rfind("http://", 0) != 0 && address.rfind("https://", 0) != 0)
    return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' ||
        c == '`')
      return false;
  return true;
}

} // namespace

ui::AboutTexts ReadOfficeSettings(const std::filesystem::path &file,
                                  data::history::Settings *history) {
  ui::AboutTexts settings;
  data::history::Settings unused;
  data::history::Settings &kept = history != nullptr ? *history : unused;
  // Whole numbers within a range that makes sense; anything else stops the start like a bad text.
  struct Number {
    int *target;
    int min, max;
  };
  const std::map<std::string, Number> numbers = {{"history_days", {&kept.keepDays, 1, 36500}},
                                                 {"import_backups", {&kept.importBackups, 1, 1000}},
                                                 {"daily_backups", {&kept.dailyBackups, 1, 1000}}};
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec)
    return settings;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read the settings file " + file.string());

  const std::map<std::string, std::string *> names = {{"author", &settings.author},
                                                      {"contact", &settings.contact},
                                                      {"feedback", &settings.feedback}};
  std::map<std::string, int> seen;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    auto fail = [&](const std::string &why) {
      return std::runtime_error(file.string() + " line " + std::to_string(number) + ": " + why);
    };
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
      line.erase(0, 3); // a mark left by a Windows editor
    if (data::FindInvalidUtf8(line) != std::string::npos)
      throw fail("not UTF-8 text (save the file as UTF-8)");
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#' || text[0] == ';')
      continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos)
      throw fail("expected name = value, got \"" + text + "\"");
    const std::string name = Trim(text.substr(0, equals));
    const std::string value = Trim(text.substr(equals + 1));
    auto target = names.find(name);
    auto numeric = numbers.find(name);
    if (target == names.end() && numeric == numbers.end())
      throw fail("unknown name \"" + name +
                 "\" (known: author, contact, feedback, history_days, import_backups, "
                 "daily_backups)");
    if (seen.count(name))
      throw fail("\"" + name + "\" is set again (first on line " + std::to_string(seen[name]) +
                 ")");
    seen[name] = number;
    if (value.empty())
      throw fail("\"" + name + "\" has no value");
    for (unsigned char c : value)
      if (c < 0x20 || c == 0x7F)
        throw fail("\"" + name + "\" holds a control character");
    if (numeric != numbers.end()) {
      const Number &n = numeric->second;
      const bool digits =
          value.size() <= 6 && value.find_first_not_of("0123456789") == std::string::npos;
      const int parsed = digits ? std::stoi(value) : -1;
      if (parsed < n.min || parsed > n.max)
        throw fail("\"" + name + "\" must be a whole number from " + std::to_string(n.min) +
                   " to " + std::to_string(n.max));
      *n.target = parsed;
      continue;
    }
    if (name == "feedback" && !IsPlainWebAddress(value))
      throw fail("feedback must be an http:// or https:// address without spaces or quotes");
    *target->second = value;
  }
  if (in.bad())
    throw std::runtime_error("cannot read the settings file " + file.string());
  return settings;
}

} // namespace app
