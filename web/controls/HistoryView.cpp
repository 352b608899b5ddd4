/*
 * Keeps the operations on display as one JSON array and, after each change, sets the whole of it
 * as the property "view", where null means closed. show() starts a list and append() extends it,
 * both ending in publish(); dispatch() turns incoming events into close() or the owner's
 * callbacks.
 */
#include "web/controls/HistoryView.h"

namespace web {

namespace {

json Describe(const HistoryView::Entry &e) {
  json rows = json::array();
  for (const HistoryView::Row &row : e.rows) {
    json fields = json::array();
    for (const HistoryView::Field &f : row.fields)
      fields.push_back(json{{"column", f.column}, {"before", f.before}, {"after", f.after}});
    rows.push_back(json{{"key", row.key}, {"fields", std::move(fields)}});
  }
  return json{
      {"id", e.id},       {"time", e.time}, {"tag", e.tag},           {"address", e.address},
      {"table", e.table}, {"text", e.text}, {"rowCount", e.rowCount}, {"rows", std::move(rows)}};
}

} // namespace

HistoryView::HistoryView(Form &form, std::string name)
    : Control(form, nullptr, std::move(name), "history") {
  set("view", nullptr);
}

void HistoryView::show(const std::string &title, std::vector<Entry> entries, bool more) {
  open_ = true;
  ++serial_; // a new view even when it shows what the last one showed
  title_ = title;
  entries_ = json::array();
  // Cleared before append(), which leaves it alone when the page is empty.
  oldest_ = 0;
  append(std::move(entries), more);
}

void HistoryView::append(std::vector<Entry> entries, bool more) {
  for (const Entry &e : entries) {
    entries_.push_back(Describe(e));
    // The last entry wins, so pages must come newest first: ids 9, 8, 7 leave 7.
    oldest_ = e.id;
  }
  publish(more);
}

void HistoryView::publish(bool more) {
  set("view", json{{"serial", serial_}, {"title", title_}, {"entries", entries_}, {"more", more}});
}

void HistoryView::close() {
  open_ = false;
  entries_ = json::array();
  set("view", nullptr);
}

void HistoryView::dispatch(const std::string &event, const json &args) {
  if (event == "close") {
    close();
  } else if (event == "more") {
    // A "more" that arrives after close() is dropped without an error.
    if (open_ && OnMore)
      OnMore();
  } else if (event == "undo") {
    const auto id = args.find("id");
    // Checked left to right: a missing id is caught before it is dereferenced, and "2" or 2.5
    // before get() could convert it.
    if (id == args.end() || !id->is_number_integer() || id->get<std::int64_t>() < 1)
      throw Error("an undo must name its operation");
    if (OnUndo)
      OnUndo(id->get<std::int64_t>());
  } else {
    throw Error("control " + name() + " has no event " + EchoText(event));
  }
}

} // namespace web
