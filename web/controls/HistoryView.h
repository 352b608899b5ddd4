#pragma once

#include "web/controls/Control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace web {

// The history view: the operations that changed the register, newest first, each with an undo
// button, laid over the page until the user closes it (Escape or its close button). It shows a page
// of operations at a time; the browser asks for the next one ("more"). Everything in it is text.
class HistoryView : public Control {
public:
  struct Field {
    std::string column, before, after;
  };
  struct Row {
    std::int64_t key = 0;
    std::vector<Field> fields;
  };
  struct Entry {
    std::int64_t id = 0;
    std::string time, tag, address, table, text;
    std::int64_t rowCount = 0;
    std::vector<Row> rows; // the first few
  };

  HistoryView(Form &form, std::string name);

  // Shows the view anew with its first page; more says whether older entries follow.
  void show(const std::string &title, std::vector<Entry> entries, bool more);
  // Adds the next page below the entries shown.
  void append(std::vector<Entry> entries, bool more);
  void close();
  bool isOpen() const { return open_; }
  // The oldest operation shown (what the next page starts below); 0 when none.
  std::int64_t oldest() const { return oldest_; }

  std::function<void(std::int64_t operation)> OnUndo;
  std::function<void()> OnMore;

  void dispatch(const std::string &event, const json &args) override;

private:
  void publish(bool more);

  bool open_ = false;
  int serial_ = 0;
  std::string title_;
  json entries_ = json::array();
  std::int64_t oldest_ = 0;
};

} // namespace web
