#pragma once

#include <map>
#include <string>
#include <string_view>

namespace web {

// The assets built into the executable, by their path under /res/ (e.g. "js/app.js",
// "icons/0.jpg").
const std::map<std::string, std::string_view> &resources();

} // namespace web
