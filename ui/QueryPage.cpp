#include "ui/MainForm.h"

#include "data/Text.h"
#include "data/WriteScope.h"
#include "ui/Dictionaries.h"
#include "ui/QueryFilters.h"

#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ui {

namespace {

constexpr const char *kAll = "<所有>";
constexpr const char *kLabelFont = "MS Sans Serif";

// The list item at the selected index, unless the shown text (trimmed) is "<所有>". A list with no
// item selected stands for no condition either.
std::optional<std::string> ListFilter(const web::ComboBox &list) {
  if (data::Trim(list.text()) == kAll || list.itemIndex() < 0)
    return std::nullopt;
  return list.items()[static_cast<std::size_t>(list.itemIndex())].text;
}

std::optional<std::string> TextFilter(const web::Edit &edit) {
  std::string text = data::Trim(edit.text());
  if (text.empty())
    return std::nullopt;
  return text;
}

} // namespace

namespace {

// The filter fields of the query page, in the order they are made: each with its caption before
// it. A field is a list (of a dictionary, filled on entering the page) or an edit.
struct FilterField {
  web::Label *TMainForm::*label;
  const char *labelName;
  const char *caption;
  Bounds labelBounds;              // width and height 0: sized by its text
  bool captionFont;                // the caption's own font, as the first three have
  web::ComboBox *TMainForm::*list; // or
  web::Edit *TMainForm::*edit;
  const char *name;
  Bounds bounds;
  bool designText; // an edit showing its name until the page is first entered
};

const FilterField kFilterFields[] = {
    {&TMainForm::UniLabel9,
     "UniLabel9",
     "设备类型",
     {18, 3, 79, 31},
     true,
     &TMainForm::UniComboBox4,
     nullptr,
     "UniComboBox4",
     {72, 3, 105, 22},
     false},
    {&TMainForm::UniLabel10,
     "UniLabel10",
     "设备型号",
     {210, 3, 58, 22},
     true,
     nullptr,
     &TMainForm::UniEdit7,
     "UniEdit7",
     {274, 3, 101, 22},
     true},
    {&TMainForm::UniLabel11,
     "UniLabel11",
     "购入日期",
     {415, 3, 58, 22},
     true,
     nullptr,
     &TMainForm::UniEdit8,
     "UniEdit8",
     {495, 3, 88, 22},
     true},
    {&TMainForm::UniLabel12,
     "UniLabel12",
     "购入厂家",
     {623, 3, 0, 0},
     false,
     nullptr,
     &TMainForm::UniEdit9,
     "UniEdit9",
     {692, 3, 121, 22},
     true},
    {&TMainForm::UniLabel13,
     "UniLabel13",
     "购入初值",
     {18, 40, 0, 0},
     false,
     nullptr,
     &TMainForm::uniEdit10,
     "uniEdit10",
     {72, 40, 105, 22},
     false},
    {&TMainForm::UniLabel14,
     "UniLabel14",
     "设备状态",
     {183, 40, 0, 0},
     false,
     &TMainForm::UniComboBox5,
     nullptr,
     "UniComboBox5",
     {237, 39, 100, 22},
     false},
    {&TMainForm::UniLabel15,
     "UniLabel15",
     "所属部门",
     {361, 38, 0, 0},
     false,
     &TMainForm::UniComboBox6,
     nullptr,
     "UniComboBox6",
     {415, 37, 115, 22},
     false},
    {&TMainForm::UniLabel16,
     "UniLabel16",
     "备注",
     {553, 38, 0, 0},
     false,
     nullptr,
     &TMainForm::UniEdit11,
     "UniEdit11",
     {599, 40, 218, 22},
     true},
};

// The grid's in-place editors, on a panel that is never shown: three lists, then five edits.
struct GridEditor {
  web::ComboBox *TMainForm::*list; // or
  web::Edit *TMainForm::*edit;
  const char *name;
  int top;
};

const GridEditor kGridEditors[] = {
    {&TMainForm::uniComboBox7, nullptr, "UniComboBox7", 0},
    {&TMainForm::uniComboBox8, nullptr, "UniComboBox8", 25},
    {&TMainForm::uniComboBox9, nullptr, "UniComboBox9", 50},
    {nullptr, &TMainForm::UniEdit12, "UniEdit12", 75},
    {nullptr, &TMainForm::UniEdit13, "UniEdit13", 100},
    {nullptr, &TMainForm::UniEdit14, "UniEdit14", 125},
    {nullptr, &TMainForm::UniEdit15, "UniEdit15", 150},
    {nullptr, &TMainForm::UniEdit16, "UniEdit16", 175},
};

void BuildFilters(TMainForm &form) {
  for (const FilterField &f : kFilterFields) {
    web::Label *label = form.add<web::Label>(form.UniSimplePanel2, f.labelName);
    Place(*label, f.labelBounds);
    label->setCaption(f.caption);
    if (f.captionFont)
      label->setFont(kLabelFont, 13);
    form.*f.label = label;
    web::Control *field = nullptr;
    if (f.list) {
      web::ComboBox *list = form.add<web::ComboBox>(form.UniSimplePanel2, f.name);
      Place(*list, f.bounds);
      list->setRequired(true);
      form.*f.list = list;
      field = list;
    } else {
      web::Edit *edit = form.add<web::Edit>(form.UniSimplePanel2, f.name);
      Place(*edit, f.bounds);
      if (f.designText)
        edit->setText(f.name); // cleared by the entry work before the page is first seen
      form.*f.edit = edit;
      field = edit;
    }
    field->setAccessibleName(f.caption); // screen readers name each filter by its caption
  }
}

void BuildButtons(TMainForm &form) {
  form.aButton = form.add<web::Button>(form.UniSimplePanel2, "aButton", "清空查询");
  form.aButton->setBounds(823, 3, 49, 25);
  form.aButton->OnClick = [&form](web::Control *sender) { form.aButtonClick(sender); };
  form.UniButton2 = form.add<web::Button>(form.UniSimplePanel2, "UniButton2", "查询");
  form.UniButton2->setBounds(823, 34, 49, 28);
  form.UniButton2->OnClick = [&form](web::Control *sender) { form.UniButton2Click(sender); };
  // Wired by the CSV handlers.
  form.UniFileUploadButton1 =
      form.add<web::FileUploadButton>(form.UniSimplePanel2, "UniFileUploadButton1", "导入");
  form.UniFileUploadButton1->setBounds(892, 3, 45, 25);
  form.UniButton3 = form.add<web::Button>(form.UniSimplePanel2, "UniButton3", "导出");
  form.UniButton3->setBounds(878, 34, 59, 25);
}

void BuildGrid(TMainForm &form) {
  form.UniDBGrid1 = form.add<web::DBGrid>(form.UniTabSheet1, "UniDBGrid1");
  form.UniDBGrid1->setBounds(0, 65, 950, 303);
  form.UniDBGrid1->setAlign(web::Align::Client); // fills the rest of the page as the window grows
  form.UniDBGrid1->setDataSet(&form.DataSource1);
  form.UniDBGrid1->setOptions(web::dgEditing | web::dgTitles | web::dgIndicator |
                              web::dgColumnResize | web::dgColLines | web::dgRowLines |
                              web::dgRowSelect | web::dgCheckSelect | web::dgConfirmDelete |
                              web::dgMultiSelect | web::dgAutoRefreshRow | web::dgDontShowSelected);
  form.UniDBGrid1->setLoadMask("Loading data...");
  form.UniDBGrid1->setForceFit(true);
  form.UniDBGrid1->OnSetCellValue = [&form](web::DBGrid *sender, int col, int row,
                                            const std::string &field, std::string &value) {
    form.UniDBGrid1SetCellValue(sender, col, row, field, value);
  };
  form.UniDBGrid1->OnCellContextClick = [&form](web::DBGrid *, web::GridColumn &column, int x,
                                                int y) {
    form.UniDBGrid1CellContextClick(column, x, y);
  };
  // The Delete key asks the menu's question about the selection, as its item does.
  form.UniDBGrid1->OnDeleteKey = [&form](web::DBGrid *, int) { form.N4Click(form.N4); };
  // The mask covers the grid until the new rows are in the browser, not just until the answer.
  form.UniButton2->setScreenMask(web::ScreenMask{.enabled = true,
                                                 .message = "查询中.....",
                                                 .target = form.UniDBGrid1,
                                                 .color = web::clLime,
                                                 .opacity = 0.77});
}

void BuildGridEditors(TMainForm &form) {
  form.UniHiddenPanel1 = form.add<web::Panel>(form.UniTabSheet1, "UniHiddenPanel1");
  form.UniHiddenPanel1->setVisible(false);
  for (const GridEditor &e : kGridEditors) {
    if (e.list) {
      web::ComboBox *list = form.add<web::ComboBox>(form.UniHiddenPanel1, e.name);
      list->setBounds(0, e.top, 145, 22);
      form.*e.list = list;
    } else {
      web::Edit *edit = form.add<web::Edit>(form.UniHiddenPanel1, e.name);
      edit->setBounds(0, e.top, 121, 22);
      form.*e.edit = edit;
    }
  }
}

} // namespace

void TMainForm::buildQueryPage() {
  UniSimplePanel2 = add<web::Panel>(UniTabSheet1, "UniSimplePanel2");
  UniSimplePanel2->setBounds(0, 0, 950, 65);
  UniSimplePanel2->setColor(web::clHotLight);
  BuildFilters(*this);
  BuildButtons(*this);
  BuildGrid(*this);
  BuildGridEditors(*this);
  UniPopupMenu1 = add<web::PopupMenu>("UniPopupMenu1");
  N4 = add<web::MenuItem>(UniPopupMenu1, "N4", "删除多行");
  N4->OnClick = [this](web::Control *sender) { N4Click(sender); };
  buildQueryTools();
}

// The query page's handlers, by what the user sees (caption → control → handler):
//   查询 → UniButton2 → UniButton2Click
//   清空查询 → aButton → aButtonClick
//   导出 → UniButton3 → UniButton3Click (CsvHandlers.cpp)
//   导入 → UniFileUploadButton1 → UniFileUploadButtonCompleted (CsvHandlers.cpp)
//   a cell edited in the grid → UniDBGrid1 → UniDBGrid1SetCellValue
//   right-click in the grid → UniDBGrid1 → UniDBGrid1CellContextClick
//   删除多行 (the grid's menu) → N4 → N4Click
//   first icon (查改查改) → Image1 → Image1Click (MainForm.cpp), then queryPageEntry
void TMainForm::queryPageEntry() {
  queryShown_ = false;
  FDQuery1.open(data::sql::A4);
  UniDBGrid1ReSet();
  // The filter lists start with "<所有>" selected; the grid's editors offer the entries alone.
  refillList(*UniComboBox4, &TMainForm::add_LoadItemData, kAll);
  refillList(*uniComboBox7, &TMainForm::add_LoadItemData);
  refillList(*UniComboBox5, &TMainForm::add_LoadStateData, kAll);
  refillList(*uniComboBox8, &TMainForm::add_LoadStateData);
  refillList(*UniComboBox6, &TMainForm::add_LoadOrgData, kAll);
  refillList(*uniComboBox9, &TMainForm::add_LoadOrgData);
  for (web::Edit *edit : {UniEdit7, UniEdit8, UniEdit9, uniEdit10, UniEdit11, SearchEdit})
    edit->setText("");
}

void TMainForm::UniButton2Click(web::Control *) {
  data::sql::MainFilter filter;
  filter.type = ListFilter(*UniComboBox4);
  filter.model = TextFilter(*UniEdit7);
  filter.supplier = TextFilter(*UniEdit9);
  filter.state = ListFilter(*UniComboBox5);
  filter.org = ListFilter(*UniComboBox6);
  filter.remark = TextFilter(*UniEdit11);
  filter.search = TextFilter(*SearchEdit);
  try {
    if (std::optional<std::string> date = TextFilter(*UniEdit8)) {
      auto parsed = ParseDateFilter(*date);
      if (auto *range = std::get_if<data::sql::MonthRange>(&parsed))
        filter.dateRange = *range;
      else
        filter.date = std::move(std::get<std::string>(parsed));
    }
    if (std::optional<std::string> value = TextFilter(*uniEdit10)) {
      auto parsed = ParseValueFilter(*value);
      if (auto *range = std::get_if<data::sql::NumberRange>(&parsed))
        filter.valueRange = *range;
      else
        filter.value = std::get<data::Param>(parsed);
    }
  } catch (const FilterError &) {
    // As a failed select: the grid is left without rows, and nothing is run.
    FDQuery1.close();
    throw;
  }

  data::sql::Statement select = data::sql::selectEquipment(filter);
  queryShown_ = false;
  FDQuery1.open(select.text, select.params);
  queryShown_ = true;
  UniDBGrid1ReSet();
}

void TMainForm::aButtonClick(web::Control *) {
  queryShown_ = false;
  FDQuery1.open(data::sql::A5);
  for (web::ComboBox *list : {UniComboBox4, UniComboBox5, UniComboBox6})
    list->setItemIndex(0);
  for (web::Edit *edit : {UniEdit7, UniEdit8, UniEdit9, uniEdit10, UniEdit11, SearchEdit})
    edit->setText("");
}

void TMainForm::UniDBGrid1ReSet() {
  // Every column but the key may hold long text and is edited in place.
  const ColumnSetup columns[] = {{0, 50},
                                 {1, 85, true, uniComboBox7},
                                 {2, 110, true, UniEdit12},
                                 {3, 80, true, UniEdit13},
                                 {4, 100, true, UniEdit14},
                                 {5, 60, true, UniEdit15},
                                 {6, 70, true, uniComboBox8},
                                 {7, 110, true, uniComboBox9},
                                 {8, 200, true, UniEdit16}};
  SetUpColumns(*UniDBGrid1, columns);
}

void TMainForm::UniDBGrid1SetCellValue(web::DBGrid *, int ACol, int, const std::string &,
                                       std::string &Value) {
  if (ACol <= 0)
    return; // the key is never written
  const std::string field = UniDBGrid1->column(ACol).fieldName;
  // The check of a listed name and the write are one write: the entry cannot be deleted between.
  data::WriteScope write(
      *FDQuery1.connection(),
      {data::OperationKind::Edit, "MainTable", {FDQuery1.keyOf(FDQuery1.recNo())}});
  FDQuery1.edit();
  try {
    RequireListedName(field, Value);
    FDQuery1.setField(field, Value);
    FDQuery1.post();
    write.commit();
  } catch (...) {
    // The browser already shows the typed value; put the stored one back so that a write that
    // failed does not look done, and leave no edit pending.
    FDQuery1.cancel();
    UniDBGrid1->Refresh();
    throw;
  }
}

// A column edited with a dictionary's list takes a name of that dictionary (the page offers no
// other) or the value the record holds already; anything else came from no page and would leave a
// record naming an entry that does not exist.
void TMainForm::RequireListedName(const std::string &field, const std::string &value) {
  for (const data::sql::Dictionary *dictionary :
       {&data::sql::kTypes, &data::sql::kStates, &data::sql::kOrgs}) {
    if (!data::EqualsAsciiNoCase(field, dictionary->mainColumn))
      continue;
    if (value == FDQuery1.asString(field))
      return;
    const data::sql::Statement lookup = data::sql::findEntry(*dictionary, value);
    FDQuery3.open(lookup.text, lookup.params);
    const bool listed = FDQuery3.recordCount() > 0;
    FDQuery3.close();
    if (!listed)
      throw std::runtime_error(std::string(dictionary->mainColumn) + " 只能是字典中已有的名称，\"" +
                               value + "\" 不在其中，没有保存。");
  }
}

void TMainForm::UniDBGrid1CellContextClick(web::GridColumn &, int X, int Y) {
  const std::size_t count = UniDBGrid1->selectedRows().size();
  N4->setCaption("删除  " + std::to_string(count) + "  项?");
  UniPopupMenu1->Popup(X, Y, UniDBGrid1);
}

void TMainForm::N4Click(web::Control *) {
  MessageDlg("是否删除 行 ？", web::MsgDlgType::mtConfirmation,
             {web::ModalResult::mrYes, web::ModalResult::mrNo}, [this](web::ModalResult result) {
               // A failed cell write cancels its edit, so no pending edit can block the delete.
               if (result == web::ModalResult::mrYes) {
                 try {
                   UniDBGrid1->deleteSelectedRows();
                 } catch (const data::RecordChanged &) {
                   UniDBGrid1->Refresh(); // the changed rows as stored now
                   throw;
                 }
               } else if (result == web::ModalResult::mrNo) {
                 setCaption("mrNo");
               }
             });
}

} // namespace ui
