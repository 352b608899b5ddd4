#pragma once

#include <string>

namespace ui {

// The texts of the about page: the author shown under the title, the contact number and the
// address the feedback link opens. The office sets them in its settings file; these are the neutral
// texts shown without one. They are shown as text, never as markup.
struct AboutTexts {
  std::string author = "作者";
  std::string contact = "000-0000-0000";
  std::string feedback = "https://example.com/feedback";
};

} // namespace ui
