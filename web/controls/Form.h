#pragma once

#include "base/File.h"
#include "web/controls/Control.h"
#include "web/http/Compression.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace web {

enum class ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };
enum class MsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
using DialogCallback = std::function<void(ModalResult result)>;

// A download handed to the browser: the bytes are taken when the handler hands them over, or
// the file that holds them (when open), as an export writes it.
struct Download {
  std::string bytes;
  std::string fileName;
  base::OpenFile file;
};

// The page of a session: owns its controls, runs their handlers for the browser's events and
// collects what the browser must change. Dialogs are asynchronous: a handler shows one and returns;
// the callback runs in a later request with the button the user pressed.
class Form : public Control {
public:
  explicit Form(std::string name);
  ~Form() override;

  // Creates a control owned by the form; returns an observing pointer. Names are unique.
  template <class T, class... Args> T *add(Args &&...args) {
    auto control = std::make_unique<T>(*this, std::forward<Args>(args)...);
    T *observer = control.get();
    adopt(std::move(control));
    return observer;
  }
  // Throws web::Error when there is no control of that name.
  Control &find(const std::string &name);
  // The control of that name, or nullptr.
  Control *tryFind(const std::string &name);

  void setCaption(const std::string &caption) { set("caption", caption); }
  std::string caption() const { return prop("caption").get<std::string>(); }
  // The title of simple messages (the application's title).
  void setMessageTitle(const std::string &title) { messageTitle_ = title; }

  void MessageDlg(const std::string &text, MsgDlgType type, const std::vector<ModalResult> &buttons,
                  DialogCallback callback);
  void ShowMessage(const std::string &text);
  // A line the page shows for a while and takes away by itself: news that needs no answer (what an
  // import did). Not a dialog: nothing waits for it.
  void showNotice(const std::string &text);
  void runScript(const std::string &script);
  void sendFile(std::string bytes, const std::string &downloadName);
  void sendFile(base::OpenFile file, const std::string &downloadName);
  // Opens a popup menu (PopupMenu::Popup) at x, y, relative to a control or to the page.
  void showPopup(const Control &menu, int x, int y, Control *relativeTo);

  // The whole page, for its first rendering: {"rows": {...}, "main": {...}}.
  std::string renderFull();
  // One browser request: applies the values the user changed, runs the event's handler and answers
  // the changes. An exception from a handler ends it; the changes made before still go out, with
  // the error's text.
  std::string handle(const json &request);
  // Runs fn as a request would (e.g. an upload's completion) and answers the changes.
  std::string run(const std::function<void()> &fn);
  // The answer to a request refused before any handler ran: the pending changes and the error.
  std::string errorAnswer(const std::string &text);
  // An answer that changes nothing and shows an error under title, for a request refused without
  // the form (it is busy with another request of the session, or the server with other uploads).
  static std::string refusalAnswer(const std::string &title, const std::string &text);
  // The last answer of handle() or run() once more, for a request the browser repeats after losing
  // it: the same changes, and the grids' rows as they are now (they hold what they held then,
  // since nothing ran in between). Nothing runs again. Large rows are written anew instead of being
  // kept, so an answer of millions of bytes is never held twice.
  std::string renderAgain();

  // Answers for the server: texts shared by many answers (a register's rows that other sessions
  // show too) are left out of the answer's text and handed over apart (takeSharedParts), so that
  // they are neither copied into it nor compressed again for it (web/http/Compression.h). Off by
  // default: then every answer is whole.
  void setSharedPartsApart(bool apart) { sharedPartsApart_ = apart; }
  bool sharedPartsApart() const { return sharedPartsApart_; }
  // Noted by grids as they write: where a shared text belongs in the answer being written.
  void noteSharedPart(SharedPart part) { sharedParts_.push_back(std::move(part)); }
  // The answer of its rows the browser holds whole, as the request being answered said (by the
  // token the grid gave that answer), for a grid to send only what the browser does not hold.
  // Nothing outside handle() (a repeated answer, an upload's, a refusal): all rows go then.
  std::optional<std::uint64_t> heldRows(const std::string &grid) const {
    auto it = held_.find(grid);
    return it == held_.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
  // Whether the answer being written is renderAgain's.
  bool answeringAgain() const { return again_; }
  // The shared parts of the last answer, in order.
  std::vector<SharedPart> takeSharedParts() { return std::exchange(sharedParts_, {}); }

  // Downloads handed over since the last call; the session keeps them for the browser to fetch.
  std::vector<Download> takeDownloads();
  // Set by the session: turns a download into the URL the browser fetches it from.
  std::function<std::string(Download)> storeDownload;

  int pendingDialogs() const { return static_cast<int>(callbacks_.size()); }
  // Answers a dialog as the browser would; for tests and the protocol.
  void answerDialog(int id, ModalResult result);
  // What the last request put on screen, for tests: dialogs and messages in order.
  struct Shown {
    bool isDialog;
    int id;
    std::string title;
    std::string text;
    std::vector<ModalResult> buttons;
    bool isNotice = false;
  };
  const std::vector<Shown> &shown() const { return shown_; }
  void clearShown() { shown_.clear(); }

private:
  void adopt(std::unique_ptr<Control> control);
  void applyValues(const json &values);
  void dispatchEvent(const json &event);
  std::string renderChanges(const std::string &error);

  // What renderAgain() needs of the last answer.
  struct LastAnswer {
    std::string main;              // the "main" part as sent
    std::vector<Control *> rowsOf; // controls whose rows it carried
    std::string rows;              // their rows as sent, when small enough to keep
    bool rowsKept = true;
  };
  LastAnswer last_;
  std::vector<SharedPart> sharedParts_;
  bool sharedPartsApart_ = false;
  std::map<std::string, std::uint64_t> held_; // see heldRows
  bool again_ = false;
  std::vector<std::unique_ptr<Control>> owned_;
  std::map<std::string, Control *> byName_;
  std::vector<Control *> floating_; // popup menus: not in the page tree
  std::string messageTitle_ = "New Application";
  int nextDialog_ = 1;
  std::map<int, DialogCallback> callbacks_;
  std::vector<Shown> shown_;
  json pendingDialogsJson_ = json::array();
  json scripts_ = json::array();
  json notices_ = json::array();
  json popup_ = nullptr;
  std::vector<Download> downloads_;
};

} // namespace web
