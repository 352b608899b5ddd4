/*
 * Builds whole HTML pages as strings. The session page fills the placeholders of the embedded
 * index.html, the terminate page fills those of a template from the settings, and the message page
 * joins fixed markup around escaped text. Nothing is kept between calls: each page is a fresh
 * copy.
 */
#include "web/http/Page.h"

#include "web/Json.h"
#include "web/http/Resources.h"
#include "web/http/ServerSettings.h"

namespace web {

namespace {

void ReplaceAll(std::string &text, const std::string &from, const std::string &to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // expanded again. The pattern must not be empty, or the search would never run out.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

} // namespace

std::string HtmlEscape(const std::string &text) {
  std::string out;
  // One pass over the input, so the ampersand of an entity just written is not escaped again.
  for (char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

std::string SessionPage(const ServerSettings &settings, const std::string &sessionId) {
  const auto &all = resources();
  auto it = all.find("index.html");
  std::string page = it == all.end() ? std::string() : std::string(it->second);
  std::string scripts;
  // The map is ordered by path, so the script tags come out in path order.
  for (const auto &[path, body] : all)
    if (path.rfind("js/", 0) == 0)
      scripts += "<script src=\"/res/" + path + "\"></script>\n";
  json config{{"session", sessionId},
              {"title", settings.title},
              {"ajaxTimeout", settings.ajaxTimeoutMs},
              {"sessionTimeout", settings.sessionTimeout.count()},
              {"connectionError", settings.connectionErrorMessage},
              {"retrying", settings.retryMessage},
              {"disableRightClick", settings.disableRightClick},
              {"maxUploadBytes", settings.maxUploadBytes}};
  std::string configText = config.dump();
  ReplaceAll(configText, "<", "\\u003c");
  ReplaceAll(page, "{{TITLE}}", HtmlEscape(settings.title));
  ReplaceAll(page, "{{LOADING}}", HtmlEscape(settings.loadingMessage));
  ReplaceAll(page, "{{STYLE}}", settings.bodyStyle);
  ReplaceAll(page, "{{CONFIG}}", configText);
  ReplaceAll(page, "{{SCRIPTS}}", scripts);
  return page;
}

std::string TerminatePage(const ServerSettings &settings) {
  std::string page = settings.terminateTemplate;
  ReplaceAll(page, "[###message###]", HtmlEscape(settings.terminateMessage));
  // The root path is the route that admits a new session.
  ReplaceAll(page, "[###url###]", "/");
  return page;
}

std::string MessagePage(const ServerSettings &settings, const std::string &role,
                        const std::string &text) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(settings.title) +
         "</title></head><body><p data-role=\"" + role + "\">" + HtmlEscape(text) +
         "</p></body></html>";
}

} // namespace web
