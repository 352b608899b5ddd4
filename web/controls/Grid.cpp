#include "web/controls/Grid.h"

#include "web/controls/Controls.h"
#include "web/controls/Form.h"

#include "base/Memory.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <thread>

namespace web {

DBGrid::DBGrid(Form &form, Control *parent, std::string name)
    : Control(form, parent, std::move(name), "grid") {
  setOptions(options_);
}

void DBGrid::setOptions(unsigned options) {
  options_ = options;
  json names = json::array();
  // The options the browser draws. Confirm-delete and automatic row refresh are the server's
  // matter (the form asks, the grid sends changed rows), so they are not sent.
  static const std::pair<GridOption, const char *> drawn[] = {
      {dgEditing, "editing"},         {dgTitles, "titles"},
      {dgIndicator, "indicator"},     {dgColumnResize, "columnResize"},
      {dgColLines, "colLines"},       {dgRowLines, "rowLines"},
      {dgRowSelect, "rowSelect"},     {dgCheckSelect, "checkSelect"},
      {dgMultiSelect, "multiSelect"}, {dgDontShowSelected, "dontShowSelected"}};
  for (auto [flag, text] : drawn)
    if (options & flag)
      names.push_back(text);
  set("options", std::move(names));
}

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
  if (indexedGeneration_ != dataSet_->rowsGeneration() ||
      rowIndex_.size() != static_cast<std::size_t>(dataSet_->recordCount())) {
    rowIndex_.clear();
    int rows = dataSet_->recordCount();
    rowIndex_.reserve(rows);
    for (int row = 0; row < rows; ++row)
      rowIndex_.emplace(std::string(dataSet_->cell(row, 0)), row);
    indexedGeneration_ = dataSet_->rowsGeneration();
  }
  auto it = rowIndex_.find(key);
  return it == rowIndex_.end() ? -1 : it->second;
}

bool DBGrid::rowsShown() const {
  if (!dataSet_ || !dataSet_->active())
    return rows_.shown == Rows::Shown::closed;
  return rows_.shown == Rows::Shown::open && rows_.generation == dataSet_->rowsGeneration();
}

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
  const bool upToDate = rowsShown() && !rows_.refresh;
  std::vector<int> rows = selectedRows();
  std::vector<std::string> keys;
  if (upToDate) {
    keys.reserve(rows.size());
    for (int row : rows)
      keys.emplace_back(dataSet_->cell(row, 0));
  }
  dataSet_->deleteRows(rows);
  if (upToDate) {
    // The browser drops the removed rows itself instead of receiving the rest again.
    rows_.removed.insert(rows_.removed.end(), std::make_move_iterator(keys.begin()),
                         std::make_move_iterator(keys.end()));
    rows_.generation = dataSet_->rowsGeneration();
  }
  clearSelection();
}

void DBGrid::applyValue(const json &value) {
  if (!value.is_object() || !value.contains("selected") || !value["selected"].is_array())
    throw Error("grid " + name() + ": the value must carry the selected rows");
  std::set<std::string> keys;
  for (const json &key : value["selected"]) {
    if (!key.is_string())
      throw Error("grid " + name() + ": a selected row must be given by its key");
    keys.insert(key.get<std::string>());
  }
  selected_ = std::move(keys);
  setQuiet("selected", value["selected"]);
}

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
  } else if (event == "bulkChange") {
    int col = intArg("col");
    if (!args.contains("value") || !args["value"].is_string())
      throw Error("grid " + name() + ": a change of many rows must carry its text");
    if (col <= 0)
      throw Error("grid " + name() + ": the key column is never changed");
    column(col); // in range
    if (OnBulkChange)
      OnBulkChange(this, col, args["value"].get<std::string>());
  } else if (event == "deleteKey") {
    int row = -1;
    if (args.contains("key")) {
      row = rowArg(args);
      dataSet_->setRecNo(row);
    }
    if (OnDeleteKey)
      OnDeleteKey(this, row);
  } else {
    throw Error("grid " + name() + " has no event " + EchoText(event));
  }
}

void DBGrid::changedSelectedRows(int col, const std::string &value) {
  set("patch", json{{"col", col}, {"value", value}, {"serial", ++patches_}});
}

void DBGrid::prepareRender() {
  syncColumns();
  json columns = json::array();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const GridColumn &c = columns_[i];
    json editor = nullptr;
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
    // Long-text display and the column menu change nothing in the browser: every value is shown as
    // its text, and columns have no menu. So they are not sent.
    columns.push_back(json{{"field", c.fieldName},
                           {"title", c.title},
                           {"width", c.width},
                           {"editor", std::move(editor)}});
  }
  set("columns", std::move(columns));
  if (showCurrent_ && dataSet_ && dataSet_->active() && dataSet_->recNo() >= 0 &&
      dataSet_->recNo() < dataSet_->recordCount())
    set("current", std::string(dataSet_->cell(dataSet_->recNo(), 0)));
  else
    set("current", nullptr);
}

namespace {

// Rows from which an answer's rows are written by several threads at once: a register of a million
// records took 217 ms of one thread to write (133 MB), before its first byte could go out.
constexpr std::size_t kRowsWrittenInParts = 50'000;

// The threads that write one answer's rows: a few, so that other sessions' answers keep theirs.
std::size_t RowParts(std::size_t count) {
  if (count < kRowsWrittenInParts)
    return 1;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>({threads, 8, count / (kRowsWrittenInParts / 2)});
}

} // namespace

void DBGrid::writeRows(std::string &out, std::size_t first, std::size_t count) const {
  if (dataSet_->appendRows(out, first, count))
    return;
  const int begin = static_cast<int>(first), rows = static_cast<int>(first + count),
            fields = dataSet_->fieldCount();
  // Sized for the plain text plus quotes and separators before writing, so the answer is never
  // copied to a larger buffer as it grows; escapes beyond that are rare.
  std::size_t size = out.size() + count * (fields * 3 + 3) + 64;
  for (int row = begin; row < rows; ++row)
    for (int field = 0; field < fields; ++field)
      size += dataSet_->cell(row, field).size();
  out.reserve(size + size / 64);
  base::PrefaultForWriting(out.data() + out.size(), out.capacity() - out.size());
  for (int row = begin; row < rows; ++row) {
    if (row > begin)
      out.push_back(',');
    out.push_back('[');
    for (int field = 0; field < fields; ++field) {
      if (field)
        out.push_back(',');
      if (dataSet_->isNull(row, field))
        out += "null";
      else
        AppendJsonString(out, dataSet_->cell(row, field));
    }
    out.push_back(']');
  }
}

// Rows too many to be shared, written by several threads at once, each part into a text of its own
// that goes into the answer as a part: neither copied into the answer nor compressed by one thread
// (see AnswerText). The dataset is only read meanwhile, under the session's lock.
void DBGrid::writeRowsApart(std::string &out, std::size_t count, std::size_t parts) const {
  auto first = [&](std::size_t part) { return count * part / parts; };
  std::vector<std::string> texts(parts);
  std::vector<std::exception_ptr> failed(parts);
  auto write = [&](std::size_t part) {
    try {
      writeRows(texts[part], first(part), first(part + 1) - first(part));
    } catch (...) {
      failed[part] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::size_t started = 1;
  try {
    for (; started < parts; ++started)
      threads.emplace_back(write, started);
  } catch (...) {
    // No more threads to be had: the parts not started are written here.
  }
  write(0);
  for (std::size_t part = started; part < parts; ++part)
    write(part);
  for (std::thread &thread : threads)
    thread.join();
  for (const std::exception_ptr &failure : failed)
    if (failure)
      std::rethrow_exception(failure);
  for (std::size_t part = 0; part < parts; ++part) {
    if (part)
      out.push_back(',');
    form().noteSharedPart(
        SharedPart{out.size(), std::make_shared<const AnswerText>(std::move(texts[part]),
                                                                  first(part + 1) - first(part))});
  }
}

namespace {

// The keys of a rows payload before its rows, and the opening of the rows.
void writeHead(std::string &out, std::uint64_t token, std::uint64_t base) {
  if (token)
    out += "\"token\":" + std::to_string(token) + ",";
  if (base)
    out += "\"base\":" + std::to_string(base) + ",";
  out += "\"rows\":[";
}

void writeRef(std::string &out, std::size_t from, std::size_t count) {
  out += "{\"from\":" + std::to_string(from) + ",\"count\":" + std::to_string(count) + "}";
}

// Four times the cells of a register of 100,000 records.
constexpr std::size_t kMostCellsShared = 4'000'000;
// Tokens of rows answers, process-wide so that no two answers of any grid ever have the same.
std::atomic<std::uint64_t> lastToken{0};
} // namespace

bool DBGrid::takeRows(std::string &out, bool full) {
  if (!full && !rows_.refresh && rowsShown()) {
    if (rows_.removed.empty())
      return false;
    out += "{\"remove\":[";
    for (std::size_t i = 0; i < rows_.removed.size(); ++i) {
      if (i)
        out.push_back(',');
      AppendJsonString(out, rows_.removed[i]);
    }
    out += "]}";
    rows_.removed.clear();
    sent_.again = false;
    return true;
  }
  // A refresh keeps the selection and the browser's view; new rows start without a selection.
  const bool keepView = rows_.refresh && !full && rowsShown();
  rows_.removed.clear();
  rows_.refresh = false;
  const bool open = dataSet_ && dataSet_->active();
  rows_.shown = open ? Rows::Shown::open : Rows::Shown::closed;
  rows_.generation = open ? dataSet_->rowsGeneration() : 0;
  if (full && form().answeringAgain() && sent_.again) {
    // The answer of a request the browser repeats (it lost the answer): the same answer again,
    // references and all, since the browser still holds what it held when it asked first. The
    // rows are the same as then, though no longer shared perhaps: written from the dataset.
    out += sent_.keepView ? "{\"keepView\":true," : "{";
    writeHead(out, sent_.token, sent_.base);
    for (std::size_t i = 0; i < sent_.pieces.size(); ++i) {
      const Sent::Piece &piece = sent_.pieces[i];
      if (i)
        out.push_back(',');
      if (piece.ref)
        writeRef(out, piece.from, piece.count);
      else
        writeRows(out, piece.from, piece.count);
    }
    out += "]}";
    return true;
  }
  // The browser holds the rows of this grid's last answer (the request says so by its token):
  // the chunks of those rows that stand unchanged go as references to them, not as rows.
  const std::optional<std::uint64_t> asked = form().heldRows(name());
  bool held = asked && sent_.token && *asked == sent_.token;
  // What this answer sends, for the next one to refer to: only rows made all of shared texts,
  // whose serials tell the same rows for certain.
  Sent sent;
  sent.keepView = keepView;
  std::optional<std::vector<std::shared_ptr<const SharedText>>> shared;
  if (open) {
    // Sessions showing the same unchanged rows share one writing of them. It costs its size once
    // more, which a register many times the usual one, held by one session, would pay alone: such
    // rows are written for each answer instead.
    const bool shareable = static_cast<std::size_t>(dataSet_->recordCount()) *
                               static_cast<std::size_t>(dataSet_->fieldCount()) <=
                           kMostCellsShared;
    if (shareable)
      shared = dataSet_->sharedRows();
  }
  if (shared) {
    for (const std::shared_ptr<const SharedText> &text : *shared)
      if (!text->text().empty())
        sent.chunks.push_back({text->serial(), text->rowCount()});
    const bool serials = std::all_of(sent.chunks.begin(), sent.chunks.end(),
                                     [](const Sent::Chunk &chunk) { return chunk.serial != 0; });
    // Rows to refer to: no rows at all (an emptied grid) leave the browser's held rows be.
    if (serials && !sent.chunks.empty()) {
      sent.token = ++lastToken;
      sent.again = true;
    }
  }
  if (!sent.token)
    held = false;
  if (held)
    sent.base = sent_.token;
  out += keepView ? "{\"keepView\":true," : "{";
  writeHead(out, sent.token, sent.base);
  if (shared) {
    // Where each chunk of the answer the browser holds begins among its rows, by serial.
    std::unordered_map<std::uint64_t, std::size_t> heldAt;
    if (held) {
      std::size_t row = 0;
      for (const Sent::Chunk &chunk : sent_.chunks) {
        heldAt.emplace(chunk.serial, row);
        row += chunk.rows;
      }
    }
    // The texts of the chunks one after another, a comma between two; a run of chunks the browser
    // holds one after another goes as one reference to its rows there.
    std::optional<Sent::Piece> ref;
    std::size_t row = 0; // of this answer
    auto separate = [&] {
      if (!sent.pieces.empty())
        out.push_back(',');
    };
    auto flush = [&] {
      if (!ref)
        return;
      separate();
      writeRef(out, ref->from, ref->count);
      sent.pieces.push_back(*ref);
      ref.reset();
    };
    for (const std::shared_ptr<const SharedText> &text : *shared) {
      if (text->text().empty())
        continue;
      const std::size_t rows = text->rowCount();
      if (auto at = heldAt.find(text->serial()); held && at != heldAt.end()) {
        if (ref && ref->from + ref->count == at->second)
          ref->count += rows;
        else {
          flush();
          ref = Sent::Piece{true, at->second, rows};
        }
      } else {
        flush();
        separate();
        if (form().sharedPartsApart())
          form().noteSharedPart(SharedPart{out.size(), text});
        else
          out += text->text();
        sent.pieces.push_back({false, row, rows});
      }
      row += rows;
    }
    flush();
  } else if (open) {
    const auto count = static_cast<std::size_t>(dataSet_->recordCount());
    if (const std::size_t parts = RowParts(count); parts > 1 && form().sharedPartsApart())
      writeRowsApart(out, count, parts);
    else
      writeRows(out, 0, count);
  }
  // Rows without a token (a closed dataset, rows not shared) leave what the browser holds as it
  // was, on both sides: the next answer may still refer to those rows.
  if (sent.token)
    sent_ = std::move(sent);
  else
    sent_.again = false;
  out += "]}";
  if (!keepView && !selected_.empty())
    clearSelection();
  return true;
}

} // namespace web
