/*
 * Runs browser requests against the page and writes the answers. A request's values are applied
 * first and its event dispatched next; what the handlers do gathers in the controls' changed marks
 * and in the form's queues of dialogs, scripts, notices and downloads. renderChanges empties all
 * this into one answer, rows before the main part, and keeps what renderAgain needs to repeat it
 * without running a handler. A dialog's callback waits in callbacks_ until a later request answers
 * it. A standard exception from a handler becomes the error text of the answer.
 */
#include "web/controls/Form.h"

#include "web/Error.h"
#include "web/Log.h"

#include <cstdint>

namespace web {

namespace {

// These names go to the browser as buttons and come back as answers, so ParseResult compares
// against them. A value without a case of its own becomes "None".
const char *ResultName(ModalResult result) {
  switch (result) {
  case ModalResult::mrOk:
    return "OK";
  case ModalResult::mrCancel:
    return "Cancel";
  case ModalResult::mrYes:
    return "Yes";
  case ModalResult::mrNo:
    return "No";
  default:
    return "None";
  }
}

ModalResult ParseResult(const json &value) {
  if (!value.is_string())
    throw Error("a dialog answer must name its button");
  const std::string name = value.get<std::string>();
  // Searching through ResultName avoids a second table of names. The match is exact: "Yes" gives
  // mrYes, "yes" throws. A new result needs an entry here as well as a case in ResultName.
  for (ModalResult r : {ModalResult::mrOk, ModalResult::mrCancel, ModalResult::mrYes,
                        ModalResult::mrNo, ModalResult::mrNone})
    if (name == ResultName(r))
      return r;
  throw Error("unknown dialog answer: " + EchoText(name));
}

} // namespace

Form::Form(std::string name) : Control(*this, nullptr, std::move(name), "form") {
  // adopt never sees the form itself, so it is registered here, and events and values can name it
  // too. The member is read through this-> because the parameter of the same name has been moved
  // from.
  byName_[this->name()] = this;
  set("caption", "");
}

Form::~Form() = default;

void Form::adopt(std::unique_ptr<Control> control) {
  // Checked before anything is stored: a second control of the same name would take over the first
  // one's entry, and with it its values and events.
  if (byName_.count(control->name()))
    throw Error("duplicate control name " + control->name());
  byName_[control->name()] = control.get();
  if (!control->parent())
    floating_.push_back(control.get());
  // The move comes last because it empties the pointer the lines above still read. owned_ holds
  // the controls in the order of their creation, which is also the order renderings visit them;
  // the other two containers only observe.
  owned_.push_back(std::move(control));
}

Control &Form::find(const std::string &name) {
  Control *control = tryFind(name);
  if (!control)
    throw Error("no control named " + EchoText(name));
  return *control;
}

Control *Form::tryFind(const std::string &name) {
  // Looked up with find, as operator[] would leave a null entry behind for each unknown name a
  // request mentions.
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

void Form::MessageDlg(const std::string &text, MsgDlgType type,
                      const std::vector<ModalResult> &buttons, DialogCallback callback) {
  // Ids count up from 1, so a late answer to an old dialog cannot reach the callback of a newer
  // one.
  int id = nextDialog_++;
  callbacks_[id] = std::move(callback);
  json names = json::array();
  for (ModalResult b : buttons)
    names.push_back(ResultName(b));
  // Indexed by MsgDlgType, so the order must follow the enum: mtError is 1 and gives "error".
  static const char *icons[] = {"warning", "error", "information", "confirmation"};
  pendingDialogsJson_.push_back(json{{"kind", "dialog"},
                                     {"id", id},
                                     {"title", "Confirm"},
                                     {"text", text},
                                     {"icon", icons[static_cast<int>(type)]},
                                     {"buttons", std::move(names)}});
  shown_.push_back(Shown{true, id, "Confirm", text, buttons});
}

void Form::ShowMessage(const std::string &text) {
  // Messages share the queue with dialogs, which keeps the order in which they were shown. They
  // carry no id, as no callback waits for them.
  pendingDialogsJson_.push_back(json{{"kind", "message"},
                                     {"title", messageTitle_},
                                     {"text", text},
                                     {"buttons", json::array({"OK"})}});
  shown_.push_back(Shown{false, 0, messageTitle_, text, {ModalResult::mrOk}});
}

void Form::showNotice(const std::string &text) {
  notices_.push_back(text);
  shown_.push_back(Shown{false, 0, "", text, {}, true});
}

void Form::runScript(const std::string &script) {
  scripts_.push_back(script);
}

void Form::sendFile(std::string bytes, const std::string &downloadName) {
  downloads_.push_back(Download{std::move(bytes), downloadName, {}});
}

void Form::sendFile(base::OpenFile file, const std::string &downloadName) {
  downloads_.push_back(Download{{}, downloadName, std::move(file)});
}

std::vector<Download> Form::takeDownloads() {
  // The exchange leaves an empty list behind, so each download is handed out once.
  return std::exchange(downloads_, {});
}

void Form::showPopup(const Control &menu, int x, int y, Control *relativeTo) {
  // There is room for one popup per answer: a later call replaces an earlier one.
  popup_ = json{{"menu", menu.name()},
                {"x", x},
                {"y", y},
                {"relativeTo", relativeTo ? json(relativeTo->name()) : json(nullptr)}};
}

void Form::answerDialog(int id, ModalResult result) {
  auto it = callbacks_.find(id);
  if (it == callbacks_.end())
    throw Error("no open dialog " + std::to_string(id));
  // The callback is moved out and its entry erased before it runs. It may open another dialog,
  // which changes callbacks_, and a second answer to the same id is refused even if the callback
  // throws.
  DialogCallback callback = std::move(it->second);
  callbacks_.erase(it);
  if (callback)
    callback(result);
}

void Form::applyValues(const json &values) {
  if (values.is_null())
    return;
  if (!values.is_object())
    throw Error("the changed values must be an object");
  // A value that throws ends the loop: those before it stay applied, and handle then skips the
  // event.
  for (const auto &[name, value] : values.items())
    find(name).applyValue(value);
}

void Form::dispatchEvent(const json &event) {
  if (!event.is_object() || !event.contains("type") || !event["type"].is_string())
    throw Error("an event must have a type");
  const std::string type = event["type"].get<std::string>();
  // A request that only brings changed values ends here.
  if (type == "none")
    return;
  if (type == "dialog") {
    const auto id = event.find("id");
    if (id == event.end() || !id->is_number_integer())
      throw Error("a dialog answer must name its dialog");
    // Read as int directly, 4294967297 would wrap round to dialog 1.
    const std::int64_t number = id->is_number_unsigned() && id->get<std::uint64_t>() > INT32_MAX
                                    ? -1
                                    : id->get<std::int64_t>();
    // An oversized number was turned into -1 above, so it is refused here together with zero and
    // the negative ones.
    if (number < 1 || number > INT32_MAX)
      throw Error("no open dialog " + EchoText(id->dump()));
    const auto result = event.find("result");
    // A missing result is passed as null, which ParseResult refuses. That happens before
    // answerDialog is entered, so the dialog stays open for a proper answer.
    answerDialog(static_cast<int>(number), ParseResult(result == event.end() ? json() : *result));
    return;
  }
  if (!event.contains("control") || !event["control"].is_string())
    throw Error("an event must name its control");
  Control &control = find(event["control"].get<std::string>());
  // The whole event serves as the arguments: an edit finds the key of a key press beside the type
  // and the control's name.
  control.dispatch(type, event);
}

std::string Form::handle(const json &request) {
  shown_.clear();
  std::string error;
  try {
    if (!request.is_object())
      throw Error("a request must be an object");
    // By reference: json's copy is recursive, and nothing here needs a copy.
    static const json noValues, noEvent = json{{"type", "none"}};
    const auto values = request.find("values");
    const auto event = request.find("event");
    // What the browser holds only spares sending rows again: an entry it cannot use is left out,
    // and its grid sends all its rows as it would to a browser that holds none.
    held_.clear();
    if (const auto holds = request.find("holds"); holds != request.end() && holds->is_object())
      for (const auto &[grid, token] : holds->items())
        if (token.is_number_unsigned())
          held_[grid] = token.get<std::uint64_t>();
    // Values go first so that a click handler already sees what the user typed before clicking.
    applyValues(values == request.end() ? noValues : *values);
    dispatchEvent(event == request.end() ? noEvent : *event);
  } catch (const std::exception &e) {
    error = e.what();
  }
  std::string answer = renderChanges(error);
  // Emptied only after the answer is written, because grids ask heldRows while they write their
  // rows.
  held_.clear();
  return answer;
}

std::string Form::errorAnswer(const std::string &text) {
  shown_.clear();
  held_.clear();
  return renderChanges(text);
}

std::string Form::run(const std::function<void()> &fn) {
  shown_.clear();
  // No request said what the browser holds, so nothing may be left here from an earlier one.
  held_.clear();
  std::string error;
  try {
    fn();
  } catch (const std::exception &e) {
    error = e.what();
  }
  return renderChanges(error);
}

namespace {

// Rows up to this size are kept for a repeated answer; larger ones are written again.
constexpr std::size_t kKeptRowsLimit = 256 * 1024;

// Writes "<name>":<rows> for a control that has rows to send, straight into the answer: the rows of
// a large grid are never copied after they are written.
bool CollectRows(Control &control, std::string &out, bool full, bool &first) {
  // The key is written before it is known whether rows follow, and cut off again if none do. After
  // the 9 characters of the opening, a control named grid adds 7 more; without rows the text
  // shrinks back to 9, and first stays true, so no stray comma remains.
  const std::size_t before = out.size();
  if (!first)
    out.push_back(',');
  out.push_back('"');
  // Written without JSON escaping, so a control's name must contain no quotes, backslashes or
  // control characters.
  out += control.name();
  out += "\":";
  if (!control.takeRows(out, full)) {
    out.resize(before);
    return false;
  }
  first = false;
  return true;
}

// Closes the rows and adds {"main": ...}: the answer is {"rows": {...}, "main": {...}}, rows first
// because the main part is only known once the grids have given their rows.
void FinishAnswer(std::string &out, const std::string &main) {
  out += "},\"main\":";
  out += main;
  out.push_back('}');
}

std::string MainText(const json &main) {
  // With the replace handler, invalid UTF-8 in a text becomes a replacement character; the default
  // handler would throw and the answer would be lost.
  return main.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The main part of every answer (PROTOCOL.md): the parts the page always reads; an error is added
// when there is one.
json MainPart(json changes, json dialogs, json scripts, json popup, json downloads) {
  json main = json::object();
  main["changes"] = std::move(changes);
  main["dialogs"] = std::move(dialogs);
  main["scripts"] = std::move(scripts);
  main["popup"] = std::move(popup);
  main["downloads"] = std::move(downloads);
  return main;
}
void AddError(json &main, const std::string &title, const std::string &text) {
  main["error"] = json{{"title", title}, {"text", text}};
}

} // namespace

std::string Form::renderFull() {
  sharedParts_.clear();
  held_.clear();
  std::string out = "{\"rows\":{";
  bool first = true;
  for (auto &control : owned_)
    CollectRows(*control, out, true, first);
  json main = json::object();
  main["form"] = describe();
  json menus = json::array();
  // Menus have no parent, so describing the form does not reach them.
  for (Control *menu : floating_)
    menus.push_back(menu->describe());
  main["menus"] = std::move(menus);
  FinishAnswer(out, MainText(main));
  return out;
}

std::string Form::renderChanges(const std::string &error) {
  sharedParts_.clear();
  std::string out = "{\"rows\":{";
  bool first = true;
  last_ = LastAnswer{};
  json changes = json::array();
  // Takes rows and changed properties in one visit, and notes which controls gave rows so that
  // renderAgain asks just those.
  auto one = [&](Control &control) {
    if (CollectRows(control, out, false, first))
      last_.rowsOf.push_back(&control);
    json props = control.takeChanges();
    if (!props.is_null())
      changes.push_back(json{{"name", control.name()}, {"props", std::move(props)}});
  };
  // The form is not in owned_, so its own changes are collected separately.
  one(*this);
  for (auto &control : owned_)
    one(*control);
  // At this point the text holds the opening and the rows but no closing, so FinishAnswer can
  // complete a kept copy just as it completes this one.
  const std::size_t rowsSize = out.size();
  // Rows with shared parts apart are large whatever their text's size: written again if asked
  // again.
  if (rowsSize <= kKeptRowsLimit && sharedParts_.empty())
    last_.rows.assign(out, 0, rowsSize);
  else
    last_.rowsKept = false;
  json downloads = json::array();
  for (Download &download : takeDownloads()) {
    // The name is copied first because the download is moved away on the next line.
    std::string name = download.fileName;
    std::string url = storeDownload ? storeDownload(std::move(download)) : std::string();
    downloads.push_back(json{{"url", url}, {"name", name}});
  }
  // Each queue is exchanged for an empty one, so the next answer does not show the same dialogs or
  // run the same scripts again.
  json main = MainPart(std::move(changes), std::exchange(pendingDialogsJson_, json::array()),
                       std::exchange(scripts_, json::array()), std::exchange(popup_, nullptr),
                       std::move(downloads));
  if (!notices_.empty())
    main["notices"] = std::exchange(notices_, json::array());
  if (!error.empty()) {
    AddError(main, messageTitle_, error);
    log::Info("error shown: " + log::Shorten(log::WithoutQuotedText(error), 300));
  }
  last_.main = MainText(main);
  FinishAnswer(out, last_.main);
  return out;
}

std::string Form::refusalAnswer(const std::string &title, const std::string &text) {
  // Being static, this takes nothing from a form: its pending changes and its last answer stay as
  // they are.
  json main = MainPart(json::array(), json::array(), json::array(), nullptr, json::array());
  AddError(main, title, text);
  std::string out = "{\"rows\":{";
  FinishAnswer(out, MainText(main));
  return out;
}

std::string Form::renderAgain() {
  sharedParts_.clear();
  held_.clear();
  std::string out;
  if (last_.rowsKept) {
    out = last_.rows;
  } else {
    out = "{\"rows\":{";
    bool first = true;
    again_ = true;
    try {
      // Full rows are requested here, where renderChanges asks only for what is to be sent anew.
      for (Control *control : last_.rowsOf)
        CollectRows(*control, out, true, first);
    } catch (...) {
      // The flag is reset on failure too; otherwise answeringAgain() would stay true for the
      // answers that follow.
      again_ = false;
      throw;
    }
    again_ = false;
  }
  // The main part is repeated word for word, including dialog ids and download URLs.
  FinishAnswer(out, last_.main);
  return out;
}

} // namespace web
