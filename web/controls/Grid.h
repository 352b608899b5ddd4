#pragma once

#include "base/JsonString.h"
#include "web/controls/Control.h"
#include "web/http/Compression.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace web {

// What a grid needs of the rows it shows. The layer above implements it for whatever holds its
// rows, so the grid neither knows nor cares where they come from.
class DataSet {
public:
  virtual ~DataSet() = default;
  virtual bool active() const = 0;
  virtual int fieldCount() const = 0;
  virtual std::string fieldName(int field) const = 0;
  virtual int recordCount() const = 0;
  virtual std::string_view cell(int row, int field) const = 0;
  virtual bool isNull(int row, int field) const = 0;
  virtual int recNo() const = 0;
  virtual void setRecNo(int row) = 0;
  // Deletes these rows (ascending indices) all at once.
  virtual void deleteRows(const std::vector<int> &rows) = 0;
  // Changes whenever rows appear or disappear (open, close, delete); a posted edit does not change
  // it, since the browser already shows the edited value.
  virtual std::uint64_t rowsGeneration() const = 0;
  // The rows' written form, when the same rows stand unchanged behind other grids too (of other
  // sessions): texts of consecutive rows in order, each written once for all of those grids (rows
  // as comma-separated JSON arrays, as writeRows writes them). Nothing when these rows are this
  // grid's alone; the grid then writes them itself.
  virtual std::optional<std::vector<std::shared_ptr<const SharedText>>> sharedRows() const {
    return std::nullopt;
  }
  // Appends rows [first, first + count) as writeRows writes them, when the data set can write
  // them faster than cell by cell; false, appending nothing, when not.
  virtual bool appendRows(std::string &out, std::size_t first, std::size_t count) const {
    (void)out, (void)first, (void)count;
    return false;
  }
};

struct GridColumn {
  std::string fieldName;
  std::string title;
  int width = 64;
  bool displayMemo = false;
  bool menuEnabled = true;
  Control *editor = nullptr; // an Edit or ComboBox of a hidden panel, or none
};

enum GridOption : unsigned {
  dgEditing = 1u << 0,
  dgTitles = 1u << 1,
  dgIndicator = 1u << 2,
  dgColumnResize = 1u << 3,
  dgColLines = 1u << 4,
  dgRowLines = 1u << 5,
  dgRowSelect = 1u << 6,
  dgCheckSelect = 1u << 7,
  dgConfirmDelete = 1u << 8,
  dgMultiSelect = 1u << 9,
  dgAutoRefreshRow = 1u << 10,
  dgDontShowSelected = 1u << 11,
};

// A data grid. Its columns are the dataset's fields in order, titled with the field names; they are
// rebuilt when the field list changes and keep their settings while it stays the same. Rows are
// identified in the browser by the text of column 0 (the record key).
class DBGrid : public Control {
public:
  DBGrid(Form &form, Control *parent, std::string name);

  void setDataSet(DataSet *dataSet) { dataSet_ = dataSet; }
  DataSet *dataSet() const { return dataSet_; }
  void setOptions(unsigned options);
  unsigned options() const { return options_; }
  // The text the browser shows over the grid while it waits for the grid's rows.
  void setLoadMask(const std::string &message) { set("loadMask", message); }
  void setForceFit(bool fit) { set("forceFit", fit); }
  // Marks the dataset's current record in the browser and scrolls it into view.
  void setShowCurrent(bool show) { showCurrent_ = show; }
  // The browser keeps a line with the number of rows shown and selected in this control (a bar
  // beside the grid); it follows every change of rows and selection without asking the server.
  void setCountLine(Control *holder) { set("countLine", holder->name()); }

  // The columns of the open dataset. Throws web::Error when the index is out of range.
  GridColumn &column(int index);
  int columnCount();

  // The rows selected in the browser (dataset row indices, ascending).
  std::vector<int> selectedRows();
  int selectedCount() const { return static_cast<int>(selected_.size()); }
  void clearSelection();
  // Deletes every selected row from the dataset (one statement per key, in one transaction) and
  // clears the selection; the browser is sent the removed keys, not the rows again.
  void deleteSelectedRows();
  // Sends the rows again, e.g. to show the stored value after a refused edit. The browser keeps
  // its selection and scroll position, and so does the grid here.
  void Refresh() { rows_.refresh = true; }

  // Called when the user has finished editing a cell, with the dataset on the edited row and before
  // anything is written; the grid writes nothing itself.
  std::function<void(DBGrid *sender, int col, int row, const std::string &fieldName,
                     std::string &value)>
      OnSetCellValue;
  // Called on a right-click in a cell, with the clicked row made current and the position relative
  // to the grid.
  std::function<void(DBGrid *sender, GridColumn &column, int x, int y)> OnCellContextClick;
  // Called when the user asks to set one column of every selected row to one value (col > 0).
  std::function<void(DBGrid *sender, int col, const std::string &value)> OnBulkChange;
  // Tells the browser that column col of every row it has selected now holds value, instead of
  // sending the rows again.
  void changedSelectedRows(int col, const std::string &value);
  // Called when the user presses Delete in the grid, with the row the user is on made current, or
  // row -1 when the user is on none. A grid without it ignores the key.
  std::function<void(DBGrid *sender, int row)> OnDeleteKey;

  void applyValue(const json &value) override;
  void dispatch(const std::string &event, const json &args) override;
  bool takeRows(std::string &out, bool full) override;

protected:
  void prepareRender() override;

private:
  void syncColumns();
  int rowOfKey(const std::string &key);
  int rowArg(const json &args);
  // Rows first … first+count-1 of the open dataset as JSON arrays, comma-separated.
  void writeRows(std::string &out, std::size_t first, std::size_t count) const;
  void writeRowsApart(std::string &out, std::size_t count, std::size_t parts) const;

  DataSet *dataSet_ = nullptr;
  unsigned options_ = dgTitles | dgIndicator | dgColumnResize | dgColLines | dgRowLines;
  bool showCurrent_ = false;
  std::vector<GridColumn> columns_;
  std::vector<std::string> columnFields_;
  std::set<std::string> selected_; // keys
  int patches_ = 0;                // changes of selected rows told to the browser

  // The rows the browser holds, told apart by the dataset's generation: what is to be sent next
  // follows from comparing it with the dataset's.
  struct Rows {
    enum class Shown { nothing, closed, open };
    Shown shown = Shown::nothing;
    std::uint64_t generation = 0;     // of the open dataset shown
    bool refresh = false;             // send them again, keeping the browser's view
    std::vector<std::string> removed; // keys the browser is to drop from what it holds
  } rows_;
  // The last rows answer, when it was all shared texts: its token (0: none), the answer it
  // referred to (0: none), its chunks in order by serial (never the texts themselves, which
  // would outlive their reading), and what it sent, to send the same again when asked again.
  struct Sent {
    struct Chunk {
      std::uint64_t serial;
      std::size_t rows;
    };
    // A reference to rows from … of the answer held, or rows from … of this one.
    struct Piece {
      bool ref;
      std::size_t from, count;
    };
    std::uint64_t token = 0, base = 0;
    bool keepView = false;
    bool again = false; // it was this grid's last payload (no removal since)
    std::vector<Chunk> chunks;
    std::vector<Piece> pieces;
  } sent_;
  bool rowsShown() const;
  // Key → dataset row, rebuilt when the dataset's generation moves on.
  std::unordered_map<std::string, int> rowIndex_;
  std::optional<std::uint64_t> indexedGeneration_;
};

// Writes text as a JSON string literal; '<' and '>' are escaped too, so the result may sit in HTML.
using base::AppendJsonString;

} // namespace web
