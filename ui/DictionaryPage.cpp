#include "ui/MainForm.h"

#include "data/Text.h"

#include <string>

namespace ui {

namespace {

constexpr int kNameColumnWidth = 110;
constexpr char16_t kEnter = 13;

// Everything in which the types, states and departments differ; one procedure below serves all
// three, so a fix in one is a fix in all.
struct DictionaryPart {
  const data::sql::Dictionary *dictionary;
  data::Query TMainForm::*query;
  web::DBGrid *TMainForm::*grid;
  web::Edit *TMainForm::*addField;
  web::PopupMenu *TMainForm::*menu;
  web::MenuItem *TMainForm::*item;
  const char *pageSelect;   // the entry work's select
  const char *reloadSelect; // the select after an add (and after an import)
  bool lastIsCurrent;       // after an add: the new entry (the last) rather than the first
  const char *deleteQuestion;
};

const DictionaryPart kTypesPart{.dictionary = &data::sql::kTypes,
                                .query = &TMainForm::FDQuery4,
                                .grid = &TMainForm::UniDBGrid4,
                                .addField = &TMainForm::UniEdit174,
                                .menu = &TMainForm::UniPopupMenu4,
                                .item = &TMainForm::N1,
                                .pageSelect = data::sql::A8,
                                .reloadSelect = data::sql::A8,
                                .lastIsCurrent = false,
                                .deleteQuestion = "是否删除"};
const DictionaryPart kStatesPart{.dictionary = &data::sql::kStates,
                                 .query = &TMainForm::FDQuery5,
                                 .grid = &TMainForm::UniDBGrid5,
                                 .addField = &TMainForm::UniEdit175,
                                 .menu = &TMainForm::UniPopupMenu5,
                                 .item = &TMainForm::N2,
                                 .pageSelect = data::sql::A9,
                                 .reloadSelect = data::sql::A10,
                                 .lastIsCurrent = false,
                                 .deleteQuestion = "是否删除 ？"};
const DictionaryPart kOrgsPart{.dictionary = &data::sql::kOrgs,
                               .query = &TMainForm::FDQuery6,
                               .grid = &TMainForm::UniDBGrid6,
                               .addField = &TMainForm::UniEdit176,
                               .menu = &TMainForm::UniPopupMenu6,
                               .item = &TMainForm::N3,
                               .pageSelect = data::sql::A11,
                               .reloadSelect = data::sql::A12,
                               .lastIsCurrent = true,
                               .deleteQuestion = "是否删除 ？"};

struct Bounds {
  int left, top, width, height;
};

void Place(web::Control &control, const Bounds &b) {
  control.setBounds(b.left, b.top, b.width, b.height);
}

const DictionaryPart *const kParts[] = {&kTypesPart, &kStatesPart, &kOrgsPart};

void OpenGrid(TMainForm &form, const DictionaryPart &part, const char *select) {
  (form.*part.query).open(select);
  (form.*part.grid)->column(1).width = kNameColumnWidth;
}

// Equipment records hold the dictionary name itself, so this is the only thing that keeps a record
// from pointing at a name that no longer exists. Only the dictionary's own MainTable column counts.
bool InUse(TMainForm &form, const DictionaryPart &part, const std::string &name) {
  data::sql::Statement check = data::sql::inUse(*part.dictionary, name);
  form.FDQuery3.open(check.text, check.params);
  return form.FDQuery3.recordCount() > 0;
}

std::string CurrentName(TMainForm &form, const DictionaryPart &part) {
  return (form.*part.query).asString(part.dictionary->nameColumn);
}

void AddEntry(TMainForm &form, const DictionaryPart &part, char16_t key) {
  const std::string name = data::Trim((form.*part.addField)->text());
  if (name.empty() || key != kEnter)
    return;
  data::sql::Statement lookup = data::sql::findEntry(*part.dictionary, name);
  form.FDQuery3.open(lookup.text, lookup.params);
  if (form.DataSource3.query->recordCount() > 0) {
    form.ShowMessage(name + " 已存在");
    return;
  }
  data::sql::Statement insert = data::sql::insertEntry(*part.dictionary, name);
  form.FDQuery3.execSQL(insert.text, insert.params);
  data::Query &query = form.*part.query;
  query.open(part.reloadSelect);
  if (part.lastIsCurrent)
    query.last();
  (form.*part.grid)->column(1).width = kNameColumnWidth;
  // The add field keeps its text: a user adding similar names edits rather than retypes.
}

void RenameEntry(TMainForm &form, const DictionaryPart &part, int column,
                 const std::string &fieldName, const std::string &value) {
  if (column <= 0)
    return; // the key is the database's; an edit of it writes nothing
  const std::string oldName = CurrentName(form, part);
  web::DBGrid *grid = form.*part.grid;
  if (InUse(form, part, oldName)) {
    form.MessageDlg("【" + oldName + "】 已被使用中，不能编辑！", web::MsgDlgType::mtConfirmation,
                    {web::ModalResult::mrOk}, [grid](web::ModalResult result) {
                      // The browser still shows what the user typed; show the stored name again.
                      if (result == web::ModalResult::mrOk)
                        grid->Refresh();
                    });
    return;
  }
  data::Query &query = form.*part.query;
  query.edit();
  query.setField(fieldName, value);
  try {
    query.post();
  } catch (...) {
    // The browser shows the typed value already; put the stored one back beside the error.
    query.cancel();
    grid->Refresh();
    throw;
  }
}

void OfferDelete(TMainForm &form, const DictionaryPart &part, int x, int y) {
  // The grid has made the clicked row current before calling us.
  (form.*part.item)->setCaption("删除  " + CurrentName(form, part));
  (form.*part.menu)->Popup(x, y, form.*part.grid);
}

void DeleteEntry(TMainForm &form, const DictionaryPart &part) {
  data::Query &query = form.*part.query;
  const std::string name = CurrentName(form, part);
  if (InUse(form, part, name)) {
    form.ShowMessage(name + "  已被使用中，不能删除！");
    return;
  }
  // The answer comes in a later request; remember which entry the question named, so that the one
  // the user agreed to lose is the one deleted, whatever row is current by then.
  const std::int64_t key = query.keyOf(query.recNo());
  form.MessageDlg(part.deleteQuestion + name, web::MsgDlgType::mtConfirmation,
                  {web::ModalResult::mrYes, web::ModalResult::mrNo},
                  [&form, &query, key](web::ModalResult result) {
                    if (result == web::ModalResult::mrYes) {
                      if (query.active() && query.locate(key))
                        query.deleteCurrent();
                    } else if (result == web::ModalResult::mrNo) {
                      form.setCaption("mrNo");
                    }
                  });
}

} // namespace

void TMainForm::buildDictionaryPage() {
  // Where each dictionary's controls sit, what they say, and which handlers they call.
  struct Layout {
    const DictionaryPart *part;
    DataSource TMainForm::*source;
    const char *gridName, *editName, *emptyText;
    Bounds grid, edit;
    const char *exportName, *exportCaption, *uploadName, *uploadCaption;
    web::Button *TMainForm::*exportButton;
    web::FileUploadButton *TMainForm::*upload;
    Bounds exportBounds, uploadBounds;
    const char *menuName, *itemName, *itemCaption;
    void (TMainForm::*keyPress)(web::Control *, char16_t &);
    void (TMainForm::*setCellValue)(web::DBGrid *, int, int, const std::string &, std::string &);
    void (TMainForm::*contextClick)(web::GridColumn &, int, int);
    void (TMainForm::*itemClick)(web::Control *);
  };
  const Layout layouts[] = {
      {.part = &kTypesPart,
       .source = &TMainForm::DataSource4,
       .gridName = "UniDBGrid4",
       .editName = "UniEdit174",
       .emptyText = "增加类型",
       .grid = {72, 3, 173, 262},
       .edit = {72, 271, 121, 22},
       .exportName = "UniButton4",
       .exportCaption = "导出 类型",
       .uploadName = "UniFileUploadButton4",
       .uploadCaption = "导入【类型】  ",
       .exportButton = &TMainForm::UniButton4,
       .upload = &TMainForm::UniFileUploadButton4,
       .exportBounds = {96, 299, 81, 25},
       .uploadBounds = {102, 340, 75, 25},
       .menuName = "UniPopupMenu4",
       .itemName = "N1",
       .itemCaption = "删除类型",
       .keyPress = &TMainForm::UniEdit174KeyPress,
       .setCellValue = &TMainForm::UniDBGrid4SetCellValue,
       .contextClick = &TMainForm::UniDBGrid4CellContextClick,
       .itemClick = &TMainForm::N1Click},
      {.part = &kStatesPart,
       .source = &TMainForm::DataSource5,
       .gridName = "UniDBGrid5",
       .editName = "UniEdit175",
       .emptyText = "增加 状态",
       .grid = {274, 3, 191, 262},
       .edit = {274, 271, 151, 22},
       .exportName = "UniButton5",
       .exportCaption = "导出 状态",
       .uploadName = "UniFileUploadButton5",
       .uploadCaption = "导入【状态】  ",
       .exportButton = &TMainForm::UniButton5,
       .upload = &TMainForm::UniFileUploadButton5,
       .exportBounds = {312, 299, 75, 25},
       .uploadBounds = {312, 340, 97, 25},
       .menuName = "UniPopupMenu5",
       .itemName = "N2",
       .itemCaption = "删除 状态",
       .keyPress = &TMainForm::UniEdit175KeyPress,
       .setCellValue = &TMainForm::UniDBGrid5SetCellValue,
       .contextClick = &TMainForm::UniDBGrid5CellContextClick,
       .itemClick = &TMainForm::N2Click},
      {.part = &kOrgsPart,
       .source = &TMainForm::DataSource6,
       .gridName = "UniDBGrid6",
       .editName = "UniEdit176",
       .emptyText = "增加  部门",
       .grid = {527, 3, 202, 268},
       .edit = {527, 277, 159, 22},
       .exportName = "UniButton6",
       .exportCaption = "导出 部门",
       .uploadName = "UniFileUploadButton6",
       .uploadCaption = "导入【部门】  ",
       .exportButton = &TMainForm::UniButton6,
       .upload = &TMainForm::UniFileUploadButton6,
       .exportBounds = {553, 305, 75, 25},
       .uploadBounds = {565, 336, 75, 25},
       .menuName = "UniPopupMenu6",
       .itemName = "N3",
       .itemCaption = "删除 部门",
       .keyPress = &TMainForm::UniEdit176KeyPress,
       .setCellValue = &TMainForm::UniDBGrid6SetCellValue,
       .contextClick = &TMainForm::UniDBGrid6CellContextClick,
       .itemClick = &TMainForm::N3Click},
  };

  for (const Layout &l : layouts) {
    const DictionaryPart &part = *l.part;
    web::DBGrid *grid = this->*part.grid = add<web::DBGrid>(UniTabSheet3, l.gridName);
    Place(*grid, l.grid);
    grid->setDataSet(&(this->*l.source));
    grid->setOptions(grid->options() | web::dgEditing);
    grid->setLoadMask("Loading data...");
    // The departments' grid makes a new entry current; show the user which row that is.
    grid->setShowCurrent(true);
    grid->OnSetCellValue = [this, handler = l.setCellValue](web::DBGrid *sender, int col, int row,
                                                            const std::string &field,
                                                            std::string &value) {
      (this->*handler)(sender, col, row, field, value);
    };
    grid->OnCellContextClick =
        [this, handler = l.contextClick](web::DBGrid *, web::GridColumn &column, int x, int y) {
          (this->*handler)(column, x, y);
        };

    web::Edit *edit = this->*part.addField = add<web::Edit>(UniTabSheet3, l.editName);
    Place(*edit, l.edit);
    edit->setEmptyText(l.emptyText);
    edit->OnKeyPress = [this, handler = l.keyPress](web::Control *sender, char16_t &key) {
      (this->*handler)(sender, key);
    };

    // Click and completion handlers come from the CSV wiring, which runs after this.
    web::Button *button = this->*l.exportButton =
                              add<web::Button>(UniTabSheet3, l.exportName, l.exportCaption);
    Place(*button, l.exportBounds);
    web::FileUploadButton *upload =
        this->*l.upload = add<web::FileUploadButton>(UniTabSheet3, l.uploadName, l.uploadCaption);
    Place(*upload, l.uploadBounds);

    // Not attached to the grid: it opens only where the right-click handler pops it up.
    web::PopupMenu *menu = this->*part.menu = add<web::PopupMenu>(l.menuName);
    web::MenuItem *item = this->*part.item = add<web::MenuItem>(menu, l.itemName, l.itemCaption);
    item->OnClick = [this, handler = l.itemClick](web::Control *sender) {
      (this->*handler)(sender);
    };
  }

  // The hints are transparent labels: red text straight on the page.
  UniLabel17 = add<web::Label>(UniTabSheet3, "UniLabel17");
  UniLabel17->setBounds(16, 24, 48, 13);
  UniLabel17->setFont("MS Sans Serif", 12, web::clRed);
  UniLabel17->setCaption("双击修改");
  UniLabel18 = add<web::Label>(UniTabSheet3, "UniLabel18");
  UniLabel18->setBounds(16, 56, 48, 13);
  UniLabel18->setFont("MS Sans Serif", 12, web::clRed);
  UniLabel18->setCaption("右键删除");
}

// The dictionary page's handlers, by what the user sees (caption → control → handler), for
// types / states / departments:
//   增加类型 / 增加 状态 / 增加  部门, Enter → UniEdit174 / 175 / 176 → UniEdit174KeyPress …
//   a name edited in a grid → UniDBGrid4 / 5 / 6 → UniDBGrid4SetCellValue …
//   right-click in a grid → UniDBGrid4 / 5 / 6 → UniDBGrid4CellContextClick …
//   删除类型 / 删除 状态 / 删除 部门 → N1 / N2 / N3 → N1Click / N2Click / N3Click
//   导出 类型 / 状态 / 部门 → UniButton4 / 5 / 6 → UniButton4Click … (CsvHandlers.cpp)
//   导入【类型】… → UniFileUploadButton4 / 5 / 6 → UniFileUploadButton4Completed …
//   third icon (字典字典) → Image3 → Image3Click (MainForm.cpp), then dictionaryPageEntry
void TMainForm::dictionaryPageEntry() {
  for (const DictionaryPart *part : kParts)
    OpenGrid(*this, *part, part->pageSelect);
}

void TMainForm::UniEdit174KeyPress(web::Control *, char16_t &Key) {
  AddEntry(*this, kTypesPart, Key);
}
void TMainForm::UniEdit175KeyPress(web::Control *, char16_t &Key) {
  AddEntry(*this, kStatesPart, Key);
}
void TMainForm::UniEdit176KeyPress(web::Control *, char16_t &Key) {
  AddEntry(*this, kOrgsPart, Key);
}

void TMainForm::UniDBGrid4SetCellValue(web::DBGrid *, int ACol, int, const std::string &AFieldName,
                                       std::string &Value) {
  RenameEntry(*this, kTypesPart, ACol, AFieldName, Value);
}
void TMainForm::UniDBGrid5SetCellValue(web::DBGrid *, int ACol, int, const std::string &AFieldName,
                                       std::string &Value) {
  RenameEntry(*this, kStatesPart, ACol, AFieldName, Value);
}
void TMainForm::UniDBGrid6SetCellValue(web::DBGrid *, int ACol, int, const std::string &AFieldName,
                                       std::string &Value) {
  RenameEntry(*this, kOrgsPart, ACol, AFieldName, Value);
}

void TMainForm::UniDBGrid4CellContextClick(web::GridColumn &, int X, int Y) {
  OfferDelete(*this, kTypesPart, X, Y);
}
void TMainForm::UniDBGrid5CellContextClick(web::GridColumn &, int X, int Y) {
  OfferDelete(*this, kStatesPart, X, Y);
}
void TMainForm::UniDBGrid6CellContextClick(web::GridColumn &, int X, int Y) {
  OfferDelete(*this, kOrgsPart, X, Y);
}

void TMainForm::N1Click(web::Control *) {
  DeleteEntry(*this, kTypesPart);
}
void TMainForm::N2Click(web::Control *) {
  DeleteEntry(*this, kStatesPart);
}
void TMainForm::N3Click(web::Control *) {
  DeleteEntry(*this, kOrgsPart);
}

} // namespace ui
