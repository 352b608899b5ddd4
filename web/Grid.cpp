/*
 * Keeps a grid in the browser in step with a data set. Rows are named by the text of their first
 * field, the key; selection and events carry keys, and rowOfKey turns them into row numbers when
 * needed. dispatch and applyValue take what the browser sends, while prepareRender and takeRows
 * produce what it is to show. The data set's rows generation, compared with the last one sent,
 * decides between sending all rows, only the removed keys, or nothing.
 */
#include "web/Grid.h"

#include "web/Controls.h"

#include <algorithm>

namespace web {

// Appends text as a quoted JSON string. '<' and '>' are escaped too, so a cell holding "</script>"
// cannot end a script element if the JSON is placed in a page; a JSON parser still reads the same
// characters.
void AppendJsonString(std::string &out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test for control
    // characters and index hex out of range.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '<':
    case '>':
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
      break;
    default:
      if (c < 0x20) {
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
      } else {
        out.push_back(ch);
      }
    }
  }
  out.push_back('"');
}

DBGrid::DBGrid(Form &form, Control *parent, std::string name)
    : Control(form, parent, std::move(name), "grid") {
  // Publishes the default flags, so the browser has them even if the form never sets any.
  setOptions(options_);
}

void DBGrid::setOptions(unsigned options) {
  options_ = options;
  json names = json::array();
  static const std::pair<GridOption, const char *> all[] = {
      {dgEditing, "editing"},
      {dgTitles, "titles"},
      {dgIndicator, "indicator"},
      {dgColumnResize, "columnResize"},
      {dgColLines, "colLines"},
      {dgRowLines, "rowLines"},
      {dgRowSelect, "rowSelect"},
      {dgCheckSelect, "checkSelect"},
      {dgConfirmDelete, "confirmDelete"},
      {dgMultiSelect, "multiSelect"},
      {dgAutoRefreshRow, "autoRefreshRow"},
      {dgDontShowSelected, "dontShowSelected"}};
  for (auto [flag, text] : all)
    if (options & flag)
      names.push_back(text);
  set("options", std::move(names));
}

// Rebuilds the columns only when the field names differ from last time, so titles, widths and
// editors survive reopening with the same fields. A rebuild resets them to the field names and
// invalidates every GridColumn reference handed out before.
void DBGrid::syncColumns() {
  std::vector<std::string> fields;
  if (dataSet_ && dataSet_->active())
    for (int i = 0; i < dataSet_->fieldCount(); ++i)
      fields.push_back(dataSet_->fieldName(i));
  if (fields == columnFields_)
    return;
  columnFields_ = fields;
  columns_.clear();
  for (const std::string &field : fields)
    columns_.push_back(GridColumn{field, field});
}

GridColumn &DBGrid::column(int index) {
  syncColumns();
  if (index < 0 || index >= static_cast<int>(columns_.size()))
    throw Error("grid " + name() + ": no column " + std::to_string(index));
  return columns_[index];
}

int DBGrid::columnCount() {
  syncColumns();
  return static_cast<int>(columns_.size());
}

int DBGrid::rowOfKey(const std::string &key) {
  if (!dataSet_ || !dataSet_->active())
    return -1;
  // The index is rebuilt lazily, when the generation or the row count no longer matches. Should
  // two rows share a key, emplace keeps the first.
  if (indexedGeneration_ != dataSet_->rowsGeneration() ||
      rowIndex_.size() != static_cast<std::size_t>(dataSet_->recordCount())) {
    rowIndex_.clear();
    int rows = dataSet_->recordCount();
    rowIndex_.reserve(rows);
    for (int row = 0; row < rows; ++row)
      rowIndex_.emplace(dataSet_->cell(row, 0), row);
    indexedGeneration_ = dataSet_->rowsGeneration();
  }
  auto it = rowIndex_.find(key);
  return it == rowIndex_.end() ? -1 : it->second;
}

// Keys whose row has gone are skipped. The set yields keys in text order ("10" before "9"), so the
// row numbers are sorted before they are returned.
std::vector<int> DBGrid::selectedRows() {
  std::vector<int> rows;
  for (const std::string &key : selected_) {
    int row = rowOfKey(key);
    if (row >= 0)
      rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void DBGrid::clearSelection() {
  selected_.clear();
  set("selected", json::array());
}

void DBGrid::deleteSelectedRows() {
  if (!dataSet_ || !dataSet_->active())
    throw Error("grid " + name() + ": no open dataset");
  // Must be read before the first delete, which may move the generation. Only a browser that holds
  // the current rows can be told of removals by key; otherwise the next takeRows sends everything.
  bool upToDate = sentGeneration_ == dataSet_->rowsGeneration() && !forceRows_;
  std::vector<int> rows = selectedRows();
  // From the last row backwards, so the indices of the rows still to delete stay valid.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // Copied first, because the cell is gone after the delete. Erasing each key as its row goes
    // keeps the selection right if a later delete throws.
    std::string key = dataSet_->cell(*it, 0);
    dataSet_->setRecNo(*it);
    dataSet_->deleteCurrent();
    selected_.erase(key);
    if (upToDate)
      removedKeys_.push_back(std::move(key));
  }
  if (upToDate)
    sentGeneration_ = dataSet_->rowsGeneration(); // the browser drops the removed rows itself
  clearSelection();
}

void DBGrid::applyValue(const json &value) {
  if (!value.is_object() || !value.contains("selected") || !value["selected"].is_array())
    throw Error("grid " + name() + ": the value must carry the selected rows");
  // Collected apart, so a malformed key leaves the old selection untouched. Keys without a row are
  // accepted here and dropped by selectedRows.
  std::set<std::string> keys;
  for (const json &key : value["selected"]) {
    if (!key.is_string())
      throw Error("grid " + name() + ": a selected row must be given by its key");
    keys.insert(key.get<std::string>());
  }
  selected_ = std::move(keys);
  setQuiet("selected", value["selected"]);
}

// Finds the row by key rather than by number, since rows may have moved since the browser drew
// them. It also throws when no data set is open, so callers may use dataSet_ afterwards.
int DBGrid::rowArg(const json &args) {
  if (!args.contains("key") || !args["key"].is_string())
    throw Error("grid " + name() + ": the event must name its row");
  int row = rowOfKey(args["key"].get<std::string>());
  if (row < 0)
    throw Error("grid " + name() + ": the row is no longer there");
  return row;
}

void DBGrid::dispatch(const std::string &event, const json &args) {
  auto intArg = [&](const char *key) {
    if (!args.contains(key) || !args[key].is_number_integer())
      throw Error("grid " + name() + ": the event needs an integer " + key);
    // A huge unsigned number would wrap round to a small one when read as signed.
    if (args[key].is_number_unsigned() && args[key].get<std::uint64_t>() > 100000)
      throw Error("grid " + name() + ": " + key + " out of range");
    auto v = args[key].get<std::int64_t>();
    if (v < -100000 || v > 100000)
      throw Error("grid " + name() + ": " + key + " out of range");
    return static_cast<int>(v);
  };
  if (event == "setCellValue") {
    int col = intArg("col");
    if (!args.contains("value") || !args["value"].is_string())
      throw Error("grid " + name() + ": a cell edit must carry its text");
    // Row and column are both resolved before setRecNo, so a refused event leaves the current
    // record where it was. The handler relies on that record being the edited one.
    int row = rowArg(args);
    GridColumn &target = column(col);
    dataSet_->setRecNo(row);
    std::string value = args["value"].get<std::string>();
    if (OnSetCellValue)
      OnSetCellValue(this, col, row, target.fieldName, value);
  } else if (event == "cellContextClick") {
    int col = intArg("col");
    int x = intArg("x"), y = intArg("y");
    int row = rowArg(args);
    GridColumn &clicked = column(col);
    dataSet_->setRecNo(row);
    if (OnCellContextClick)
      OnCellContextClick(this, clicked, x, y);
  } else {
    throw Error("grid " + name() + " has no event " + event);
  }
}

// Describes the columns and the current row afresh. A list editor's values are read from its combo
// box each time, so refilled lists reach the browser.
void DBGrid::prepareRender() {
  syncColumns();
  json columns = json::array();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const GridColumn &c = columns_[i];
    json editor = nullptr;
    // Column 0 holds the key and gets no editor; other columns without a combo box get a plain
    // input.
    if ((options_ & dgEditing) && i > 0) {
      if (auto *combo = dynamic_cast<ComboBox *>(c.editor)) {
        json values = json::array();
        for (const auto &item : combo->items())
          values.push_back(item.text);
        editor = json{{"kind", "list"}, {"values", std::move(values)}};
      } else {
        editor = json{{"kind", "input"}};
      }
    }
    columns.push_back(json{{"title", c.title},
                           {"width", c.width},
                           {"memo", c.displayMemo},
                           {"menu", c.menuEnabled},
                           {"editor", std::move(editor)}});
  }
  set("columns", std::move(columns));
  // recNo can lie outside the rows, for instance in an empty data set; then no row is marked.
  if (showCurrent_ && dataSet_ && dataSet_->active() && dataSet_->recNo() >= 0 &&
      dataSet_->recNo() < dataSet_->recordCount())
    set("current", dataSet_->cell(dataSet_->recNo(), 0));
  else
    set("current", nullptr);
}

// Appends the row changes to out and returns false if there are none. After keys 7 and 9 were
// deleted it writes {"remove":["7","9"]}; a full answer has one array per row.
bool DBGrid::takeRows(std::string &out, bool full) {
  std::uint64_t generation =
      dataSet_ && dataSet_->active() ? dataSet_->rowsGeneration() : ~0ull - 1;
  if (!full && !forceRows_ && generation == sentGeneration_) {
    if (removedKeys_.empty())
      return false;
    out += "{\"remove\":[";
    for (std::size_t i = 0; i < removedKeys_.size(); ++i) {
      if (i)
        out.push_back(',');
      AppendJsonString(out, removedKeys_[i]);
    }
    out += "]}";
    removedKeys_.clear();
    return true;
  }
  // The full list already lacks these rows, so pending removals must not follow it.
  removedKeys_.clear();
  forceRows_ = false;
  sentGeneration_ = generation;
  out += "{\"rows\":[";
  if (dataSet_ && dataSet_->active()) {
    int rows = dataSet_->recordCount(), fields = dataSet_->fieldCount();
    // A rough size per cell; a wrong guess only costs reallocation or memory.
    out.reserve(out.size() + static_cast<std::size_t>(rows) * fields * 12);
    for (int row = 0; row < rows; ++row) {
      if (row)
        out.push_back(',');
      out.push_back('[');
      for (int field = 0; field < fields; ++field) {
        if (field)
          out.push_back(',');
        // Null stays distinct from an empty text.
        if (dataSet_->isNull(row, field))
          out += "null";
        else
          AppendJsonString(out, dataSet_->cell(row, field));
      }
      out.push_back(']');
    }
  }
  out += "]}";
  // A reloaded grid starts without a selection.
  if (!selected_.empty())
    clearSelection();
  return true;
}

} // namespace web
