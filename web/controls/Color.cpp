/*
 * Turns a colour with red in its lowest byte into CSS text, so clCream, 0xF0FBFF, becomes
 * "#fffbf0"; system colours are looked up by index.
 */
#include "web/controls/Color.h"

#include <cstdio>

namespace web {

std::string ToCss(Color color) {
  if ((color & 0xFF000000u) == 0xFF000000u) {
    switch (color & 0xFFu) {
    case 0x05:
      return "#ffffff"; // window
    case 0x08:
      return "#000000"; // window text
    case 0x0D:
      return "#0078d7"; // highlight
    case 0x0F:
      return "#f0f0f0"; // button face
    case 0x1A:
      return "#0066cc"; // hot-track
    default:
      return "#f0f0f0";
    }
  }
  // Seven characters and the closing null fill this exactly.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", color & 0xFFu, (color >> 8) & 0xFFu,
                (color >> 16) & 0xFFu);
  return buffer;
}

} // namespace web
