#pragma once

// The HTML the server sends: the application's page, the page of an ended session and the short
// page that says why a browser was not admitted.

#include <string>

namespace web {

struct ServerSettings;

std::string HtmlEscape(const std::string &text);

// The page template (res/index.html) filled in for one session: title, loading text, style, the
// browser's configuration and one script tag per renderer file.
std::string SessionPage(const ServerSettings &settings, const std::string &sessionId);

// The page a browser gets for a session that no longer exists, with a link that starts anew.
std::string TerminatePage(const ServerSettings &settings);

// A page of one paragraph; role is its data-role ("refused", "error").
std::string MessagePage(const ServerSettings &settings, const std::string &role,
                        const std::string &text);

} // namespace web
