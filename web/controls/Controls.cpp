/*
 * Turns the state of the concrete controls into browser properties and takes the user's input
 * back. Constructors and setters record properties through set(), for the form's next answer.
 * Input returns on two paths: applyValue checks a value the user changed and stores it, and
 * dispatch checks the event's name and runs the handler the page code assigned. The edit and the
 * list also compute derived properties in prepareRender, just before their state is taken. Input
 * is checked before a member changes, so a refused value leaves the control as it was.
 */
#include "web/controls/Controls.h"
#include "web/Error.h"

#include "web/controls/Form.h"

namespace web {

namespace {
// The control's one event is `expected`; any other is refused.
void requireEvent(const Control &control, const std::string &event, const std::string &expected) {
  if (event != expected)
    throw Error("control " + control.name() + " has no event " + EchoText(event));
}
} // namespace

Panel::Panel(Form &form, Control *parent, std::string name, const std::string &type)
    : Control(form, parent, std::move(name), type) {}

void Panel::setColor(Color color) {
  // The Color itself is kept beside the CSS text so that color() need not parse the property back.
  color_ = color;
  set("background", ToCss(color));
}

Label::Label(Form &form, Control *parent, std::string name)
    : Control(form, parent, std::move(name), "label") {
  set("caption", "");
}

void Label::setFont(const std::string &family, int heightPx, Color color, bool underline) {
  set("font", json{{"family", family},
                   {"size", heightPx},
                   {"color", ToCss(color)},
                   {"underline", underline}});
}

void Label::dispatch(const std::string &event, const json &) {
  // The name is checked before the handler is looked at, so a wrong event throws even when no
  // handler is assigned.
  requireEvent(*this, event, "click");
  // Calling an empty std::function would throw, so a click without a handler is accepted and does
  // nothing.
  if (OnClick)
    OnClick(this);
}

Image::Image(Form &form, Control *parent, std::string name)
    : Control(form, parent, std::move(name), "image") {
  set("picture", -1);
}

void Image::dispatch(const std::string &event, const json &) {
  requireEvent(*this, event, "click");
  if (OnClick)
    OnClick(this);
}

TabSheet::TabSheet(Form &form, Control *parent, std::string name, std::string caption)
    : Control(form, parent, std::move(name), "tabsheet"), caption_(std::move(caption)) {}

PageControl::PageControl(Form &form, Control *parent, std::string name)
    : Control(form, parent, std::move(name), "pagecontrol") {
  set("active", nullptr);
}

void PageControl::setActivePage(TabSheet *page) {
  // The server keeps the pointer, the browser gets the page's name; a null page is sent as JSON
  // null.
  active_ = page;
  set("active", page ? json(page->name()) : json(nullptr));
}

Edit::Edit(Form &form, Control *parent, std::string name, const std::string &type)
    : Control(form, parent, std::move(name), type) {
  set("text", "");
}

void Edit::setColor(Color color) {
  // Nothing is recorded yet: prepareRender turns the member into the background property. The
  // default colour reaches the browser the same way.
  color_ = color;
}

// OnKeyPress is a public member that can be assigned without a setter, so whether a handler exists
// is worked out anew before each rendering.
void Edit::prepareRender() {
  set("background", ToCss(color_));
  set("keyPress", static_cast<bool>(OnKeyPress));
}

void Edit::applyValue(const json &value) {
  // The order of the tests matters: a const JSON value may be indexed by a key only once it is
  // known to be an object that contains it.
  if (!value.is_object() || !value.contains("text") || !value["text"].is_string())
    throw Error("edit " + name() + ": the value must carry a text");
  // text() reads this same property, so a handler run later in the request sees what the user
  // typed.
  setQuiet("text", value["text"]);
}

void Edit::dispatch(const std::string &event, const json &args) {
  if (event != "keypress")
    throw Error("control " + name() + " has no event " + EchoText(event));
  if (!args.contains("key") || !args["key"].is_number_integer())
    throw Error("edit " + name() + ": a key press must carry its character code");
  // Read wide and checked before narrowing: 65549 cast straight to char16_t would become 13, a
  // carriage return. An unsigned number too big for 64 signed bits turns negative here and is
  // refused too.
  auto code = args["key"].get<std::int64_t>();
  if (code < 0 || code > 0xFFFF)
    throw Error("edit " + name() + ": character code out of range");
  char16_t key = static_cast<char16_t>(code);
  if (OnKeyPress)
    OnKeyPress(this, key);
}

NumberEdit::NumberEdit(Form &form, Control *parent, std::string name)
    : Edit(form, parent, std::move(name), "numberedit") {
  set("decimals", 0);
}

ComboBox::ComboBox(Form &form, Control *parent, std::string name)
    : Control(form, parent, std::move(name), "combobox") {}

void ComboBox::clearItems() {
  items_.clear();
  itemsChanged_ = true;
  // -1 is the one index an empty list accepts, so this call cannot throw.
  setItemIndex(-1);
}

void ComboBox::addItem(const std::string &text, std::int64_t object) {
  // Items are appended, so the selected index still points at the same item.
  items_.push_back({text, object});
  itemsChanged_ = true;
}

void ComboBox::setItemIndex(int index) {
  // With three items, -1 to 2 pass and 3 throws. Without the cast, -1 would be compared as a huge
  // unsigned number and refused.
  if (index < -1 || index >= static_cast<int>(items_.size()))
    throw Error("list " + name() + ": item index " + std::to_string(index) + " out of range");
  itemIndex_ = index;
  set("itemIndex", index);
}

std::string ComboBox::text() const {
  return itemIndex_ >= 0 && itemIndex_ < static_cast<int>(items_.size()) ? items_[itemIndex_].text
                                                                         : std::string();
}

void ComboBox::setColor(Color color) {
  color_ = color;
}

void ComboBox::prepareRender() {
  set("background", ToCss(color_));
  // The texts are sent again only after the list changed. The flag starts true, so a list that was
  // never filled still sends an empty array.
  if (itemsChanged_) {
    json texts = json::array();
    for (const Item &item : items_)
      texts.push_back(item.text);
    set("items", std::move(texts));
    // The browser rebuilds its options with the items, so it must be told the index again.
    set("itemIndex", nullptr);
    set("itemIndex", itemIndex_);
    itemsChanged_ = false;
  }
}

void ComboBox::applyValue(const json &value) {
  if (!value.is_object() || !value.contains("itemIndex") || !value["itemIndex"].is_number_integer())
    throw Error("list " + name() + ": the value must carry an item index");
  const json &raw = value["itemIndex"];
  // Non-negative numbers arrive unsigned; read as signed, a huge one would wrap round to -1.
  bool inRange = raw.is_number_unsigned()
                     ? raw.get<std::uint64_t>() < items_.size()
                     : raw.get<std::int64_t>() >= -1 &&
                           raw.get<std::int64_t>() < static_cast<std::int64_t>(items_.size());
  if (!inRange)
    throw Error("list " + name() + ": item index " + raw.dump() + " out of range");
  auto index = raw.get<std::int64_t>();
  // setItemIndex is avoided here because it would mark the index changed and send the browser its
  // own choice back.
  itemIndex_ = static_cast<int>(index);
  setQuiet("itemIndex", itemIndex_);
}

Button::Button(Form &form, Control *parent, std::string name, const std::string &caption)
    : Control(form, parent, std::move(name), "button") {
  set("caption", caption);
}

void Button::setScreenMask(const ScreenMask &mask) {
  set("mask", json{{"enabled", mask.enabled},
                   {"message", mask.message},
                   {"target", mask.target ? json(mask.target->name()) : json(nullptr)},
                   {"color", ToCss(mask.color)},
                   {"opacity", mask.opacity}});
}

void Button::dispatch(const std::string &event, const json &) {
  requireEvent(*this, event, "click");
  if (OnClick)
    OnClick(this);
}

MenuItem::MenuItem(Form &form, Control *parent, std::string name, const std::string &caption)
    : Control(form, parent, std::move(name), "menuitem") {
  set("caption", caption);
}

void MenuItem::dispatch(const std::string &event, const json &) {
  requireEvent(*this, event, "click");
  if (OnClick)
    OnClick(this);
}

// The null parent makes Form::adopt list the menu among the floating controls, which are described
// apart from the page tree.
PopupMenu::PopupMenu(Form &form, std::string name)
    : Control(form, nullptr, std::move(name), "popupmenu") {}

void PopupMenu::Popup(int x, int y, Control *relativeTo) {
  // This only leaves a request with the form; the menu opens once the answer reaches the browser.
  form().showPopup(*this, x, y, relativeTo);
}

FileUploadButton::FileUploadButton(Form &form, Control *parent, std::string name,
                                   const std::string &caption)
    : Control(form, parent, std::move(name), "upload") {
  set("caption", caption);
  set("messages", json::object());
}

void FileUploadButton::setMessage(const std::string &key, const std::string &text) {
  // prop() gives a const reference, so a copy is changed and set as a whole. The empty object from
  // the constructor is what the first key is added to.
  json messages = prop("messages");
  messages[key] = text;
  set("messages", std::move(messages));
}

} // namespace web
