#include "ui/MainForm.h"

#include "data/Statements.h"

#include <stdexcept>

namespace ui {

// What the query page has beyond its filter band and grid. It takes the strip under the grid (the
// grid keeps at least its designed height at the designed window size), so no control of the page
// moves: the count line on the left, the search field on the right.
void TMainForm::buildQueryTools() {
  QueryBar = add<web::Panel>(UniTabSheet1, "QueryBar");
  QueryBar->setBounds(0, 370, 958, 26);
  QueryBar->setAlign(web::Align::Bottom);
  UniDBGrid1->setCountLine(QueryBar);

  SearchLabel = add<web::Label>(QueryBar, "SearchLabel");
  SearchLabel->setBounds(600, 5, 0, 0);
  SearchLabel->setCaption("搜索");
  SearchEdit = add<web::Edit>(QueryBar, "SearchEdit");
  SearchEdit->setBounds(640, 2, 250, 22);
  SearchEdit->setHint("在所有列中查找这段文字，与上面的条件同时满足");
  SearchEdit->setAccessibleName(SearchLabel->caption());

  // The page opens the dialog and the print view itself; the server hears of the change only.
  BulkChangeItem = add<web::MenuItem>(UniPopupMenu1, "BulkChangeItem", "批量修改…");
  BulkChangeItem->setAction("bulk-change");
  PrintItem = add<web::MenuItem>(UniPopupMenu1, "PrintItem", "打印…");
  PrintItem->setAction("print");
  UniDBGrid1->OnBulkChange = [this](web::DBGrid *, int col, const std::string &value) {
    UniDBGrid1BulkChange(col, value);
  };
}

void TMainForm::UniDBGrid1BulkChange(int ACol, const std::string &Value) {
  const std::vector<int> rows = UniDBGrid1->selectedRows();
  if (rows.empty())
    return;
  const web::GridColumn &column = UniDBGrid1->column(ACol);
  // The three dictionary columns take a name of their dictionary only, as their editors do.
  const data::sql::Dictionary *dictionary = ACol == 1   ? &data::sql::kTypes
                                            : ACol == 6 ? &data::sql::kStates
                                            : ACol == 7 ? &data::sql::kOrgs
                                                        : nullptr;
  if (dictionary) {
    data::Query check;
    check.setConnection(&connection_);
    const data::sql::Statement find = data::sql::findEntry(*dictionary, Value);
    check.open(find.text, find.params);
    if (check.recordCount() == 0)
      throw std::runtime_error("\"" + Value + "\" 不是" + column.title +
                               "字典里的名称，没有修改任何记录");
  }
  FDQuery1.setFieldOfRows(rows, column.fieldName, Value);
  UniDBGrid1->changedSelectedRows(ACol, Value);
}

} // namespace ui
