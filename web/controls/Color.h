#pragma once

#include <cstdint>
#include <string>

namespace web {

// Colours are kept the desktop way: 0x00BBGGRR for a plain colour, 0xFF0000nn for a system colour
// (nn its index), so values read back by a handler are the ones it set.
using Color = std::uint32_t;

inline constexpr Color clBlack = 0x000000;
inline constexpr Color clRed = 0x0000FF;
inline constexpr Color clLime = 0x00FF00;
inline constexpr Color clBlue = 0xFF0000;
inline constexpr Color clFuchsia = 0xFF00FF;
inline constexpr Color clWhite = 0xFFFFFF;
inline constexpr Color clCream = 0xF0FBFF;
inline constexpr Color clWindow = 0xFF000005;
inline constexpr Color clWindowText = 0xFF000008;
inline constexpr Color clBtnFace = 0xFF00000F;
inline constexpr Color clHighlight = 0xFF00000D;
inline constexpr Color clHotLight = 0xFF00001A;

// The CSS form of a colour ("#rrggbb"); system colours map to the usual Windows defaults.
std::string ToCss(Color color);

} // namespace web
