/*
 * Keeps a control's properties as JSON and records which of them changed since they were last
 * reported. Setters go through set, which marks the key; describe reports the whole subtree and
 * takeChanges one control's differences, and both empty the record. Values and events that reach
 * the base versions are refused by throwing.
 */
#include "web/controls/Control.h"
#include "web/Error.h"

namespace web {

Control::Control(Form &form, Control *parent, std::string name, std::string type)
    : form_(form), parent_(parent), name_(std::move(name)), type_(std::move(type)) {
  if (parent_)
    parent_->children_.push_back(this);
}

void Control::setBounds(int left, int top, int width, int height) {
  set("left", left);
  set("top", top);
  set("width", width);
  set("height", height);
}

void Control::setAlign(Align align) {
  // Indexed by the enum's number, so the order must match the declaration of Align.
  static const char *names[] = {"none", "top", "client", "bottom"};
  set("align", names[static_cast<int>(align)]);
}

void Control::set(const std::string &key, json value) {
  // An equal value leaves the key unmarked, so setting the same width twice reports it once.
  auto it = props_.find(key);
  if (it != props_.end() && *it == value)
    return;
  props_[key] = std::move(value);
  changed_.insert(key);
}

const json &Control::prop(const std::string &key) const {
  static const json null;
  auto it = props_.find(key);
  return it == props_.end() ? null : *it;
}

json Control::describe() {
  prepareRender();
  json out = props_;
  out["name"] = name_;
  out["type"] = type_;
  json children = json::array();
  for (Control *child : children_)
    children.push_back(child->describe());
  out["children"] = std::move(children);
  // The full description already carries the pending changes; takeChanges would otherwise repeat
  // them.
  changed_.clear();
  return out;
}

json Control::takeChanges() {
  prepareRender();
  if (changed_.empty())
    return nullptr;
  json out = json::object();
  for (const std::string &key : changed_)
    out[key] = props_[key];
  changed_.clear();
  return out;
}

bool Control::takeRows(std::string &, bool) {
  return false;
}

void Control::applyValue(const json &) {
  throw Error("control " + name_ + " takes no value");
}

void Control::dispatch(const std::string &event, const json &) {
  throw Error("control " + name_ + " has no event " + EchoText(event));
}

} // namespace web
