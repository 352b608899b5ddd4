#pragma once

#include "data/Connection.h"
#include "web/session/Session.h"

namespace app {

// The session module: what belongs to one browser session and not to its page.
class TUniMainModule : public web::SessionModule {
public:
  explicit TUniMainModule(data::Process &process) : FDConnection1(process) {}

  // The session's own connection; the main form receives it and opens it when it is created.
  data::Connection FDConnection1;

  static constexpr const char *LoadingMessage = "正在加载中Loading...";
  static constexpr const char *TerminateMessage = "会话已终止Web session terminated.";
  static constexpr const char *TerminateTemplate =
      "<html>\n"
      "<body bgcolor=\"#dfe8f6\">\n"
      "<p style=\"text-align:center;color:#0000A0\">[###message###]</p>\n"
      "<p style=\"text-align:center;color:#A05050\"><a href=\"[###url###]\">重启Restart "
      "application</a></p>\n"
      "</body>\n"
      "</html>";
  // The page never scrolls vertically, which also stops the pull-down-to-refresh gesture.
  static constexpr const char *BodyStyle = "body {overflow-y: hidden !important;}";
  static constexpr bool DisableMouseRightClick = true;
};

} // namespace app
