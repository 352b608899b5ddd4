#pragma once

#include "web/Error.h"
#include "web/Json.h"
#include "web/controls/Color.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace web {

class Form;

// Top and Bottom span their parent's width at its top or bottom edge; Client fills what they leave.
enum class Align { None, Top, Client, Bottom };

// Base of every control. A control keeps its browser-visible state as properties; setters record a
// property and mark it changed, and the form serialises the changes once per response. Nothing here
// renders HTML: the browser's renderer builds the elements from the properties.
class Control {
public:
  Control(Form &form, Control *parent, std::string name, std::string type);
  Control(const Control &) = delete;
  Control &operator=(const Control &) = delete;
  virtual ~Control() = default;

  const std::string &name() const { return name_; }
  const std::string &type() const { return type_; }
  Form &form() const { return form_; }
  Control *parent() const { return parent_; }
  const std::vector<Control *> &children() const { return children_; }

  void setBounds(int left, int top, int width, int height);
  int left() const { return props_.value("left", 0); }
  int top() const { return props_.value("top", 0); }
  int width() const { return props_.value("width", 0); }
  int height() const { return props_.value("height", 0); }
  void setWidth(int width) { set("width", width); }
  void setAlign(Align align);
  void setVisible(bool visible) { set("visible", visible); }
  bool visible() const { return props_.value("visible", true); }
  void setHint(const std::string &hint) { set("hint", hint); }
  // The name a screen reader gives the control (aria-label of its input, or of itself), shown
  // nowhere: a field's caption is a label of its own beside it.
  void setAccessibleName(const std::string &name) { set("label", name); }
  std::string accessibleName() const { return props_.value("label", std::string()); }
  // What the control does for the page itself (data-action in the browser): "print", …
  void setAction(const std::string &action) { set("action", action); }
  // The order in which Tab moves through the inputs of the form.
  void setTabOrder(int order) { set("tabOrder", order); }
  // The client-side "required" marker: the browser flags the field while it is empty.
  void setRequired(bool required) { set("required", required); }
  // A flag of the server side only; the browser never sees it.
  bool DoubleBuffered = false;

  // The whole state of this control and its children, for the first rendering of the page. Clears
  // the changed marks.
  json describe();
  // The changed properties since the last describe()/takeChanges(), or null when none.
  json takeChanges();
  // Grid rows travel outside the JSON tree (they are written in one pass); a control that has rows
  // to send appends them as a JSON value to out and returns true.
  virtual bool takeRows(std::string &out, bool full);

  // A value the user changed in the browser (text, selected index, selected rows). Throws
  // web::Error on a malformed value; the control keeps its state then.
  virtual void applyValue(const json &value);
  // A user action on this control. Throws web::Error for an event the control does not know.
  virtual void dispatch(const std::string &event, const json &args);

protected:
  void set(const std::string &key, json value);
  const json &prop(const std::string &key) const;
  // Sets a property without marking it changed: the browser already shows it (the user typed it).
  void setQuiet(const std::string &key, json value) { props_[key] = std::move(value); }
  // Called before describe()/takeChanges() so a control can refresh derived properties.
  virtual void prepareRender() {}

private:
  Form &form_;
  Control *parent_;
  std::string name_;
  std::string type_;
  std::vector<Control *> children_;
  json props_ = json::object();
  std::set<std::string> changed_;
};

} // namespace web
