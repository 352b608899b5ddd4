#pragma once

// The JSON type of the protocol, named once for every part of web/.

#include <nlohmann/json.hpp>

namespace web {

using json = nlohmann::json;

} // namespace web
