/*
 * Describes each dictionary as a constant record of pointers to TMainForm members, together with
 * SQL, names, captions and positions. Shared procedures take a form and a view and reach the real
 * object with form.*view.member, so the records hold no state of their own. buildDictionaryPage()
 * must run first, because it creates the controls and stores them in the members named here;
 * OpenDictionaryGrid() then fills a grid and sizes its columns. User actions return through the
 * TMainForm handlers listed in the record, each of which passes its own view back to a shared
 * procedure.
 */
#pragma once

// The three dictionaries (types, states, departments) as the pages know them, in one table: the
// lists of the query and entry pages load from it, the dictionary page builds its controls and
// runs its handlers from it, and the CSV imports refresh the dictionary grids by it. Everything in
// which the three differ is here; one procedure serves all three, so a fix in one is a fix in all.

#include "ui/MainForm.h"

namespace ui {

// Filled by position, so the field order matters: {72, 3, 173, 262} starts at x 72, is 173 wide
// and therefore ends at x 245.
struct Bounds {
  int left, top, width, height;
};

inline void Place(web::Control &control, const Bounds &b) {
  control.setBounds(b.left, b.top, b.width, b.height);
}

// The views fill this with designated initialisers, which must follow the declaration order. A
// member added here needs its entry at the same place in the three views; one left out compiles
// and becomes null, zero or false.
struct DictionaryView {
  // The lookup, insert and in-use statements are built from this, and its table name also labels
  // the write operations.
  const data::sql::Dictionary *dictionary; // the table and its name column
  const char *listSelect;                  // names and keys, in key order, for the pages' lists

  // The grid of the dictionary page and its query.
  data::Query TMainForm::*query;
  // The grid displays this source while the handlers read and change the query above, so both must
  // lead to the same data::Query.
  DataSource TMainForm::*source;
  // A pointer inside the form, assigned by buildDictionaryPage(), as are the other controls below.
  // The query and the source are objects held in the form itself, so they need no such step.
  web::DBGrid *TMainForm::*grid;
  const char *gridName;
  Bounds gridBounds;
  // This select and the next must return the key as column 0 and the name as column 1:
  // kDictionaryColumns sizes column 1, and RenameEntry() ignores edits of column 0.
  const char *pageSelect;   // when the page is entered
  const char *reloadSelect; // after an add and after an import
  // True is right only if reloadSelect lists the newest entry at the end, because AddEntry()
  // simply moves to the last row and does not search for the name.
  bool lastIsCurrent;       // after an add: the new entry (the last) rather than the first

  // The add field under the grid.
  web::Edit *TMainForm::*addField;
  // emptyText serves twice, as the hint in the empty field and as its accessible name.
  const char *editName, *emptyText;
  Bounds editBounds;

  // The export and import buttons under it; their handlers are wired with the CSV ones.
  web::Button *TMainForm::*exportButton;
  const char *exportName, *exportCaption;
  Bounds exportBounds;
  web::FileUploadButton *TMainForm::*upload;
  const char *uploadName, *uploadCaption;
  Bounds uploadBounds;

  // The grid's right-click menu with its one item.
  web::PopupMenu *TMainForm::*menu;
  const char *menuName;
  web::MenuItem *TMainForm::*item;
  // The caption is only a starting value: OfferDelete() replaces it with one naming the current
  // entry each time before the menu opens.
  const char *itemName, *itemCaption;
  // DeleteEntry() appends the entry's name directly, with no separator of its own.
  const char *deleteQuestion;

  // These handlers must belong to the same dictionary as the rest of the record.
  // UniEdit174KeyPress, for instance, always passes kTypesView, so naming it in another view would
  // add that view's entries to the types. It is called with each key, and AddEntry() acts only on
  // Enter with a name that is not blank.
  void (TMainForm::*keyPress)(web::Control *, char16_t &);
  // The handlers ignore the row they are given: RenameEntry() works on the query's current record,
  // so the edited row must already be current.
  void (TMainForm::*setCellValue)(web::DBGrid *, int, int, const std::string &, std::string &);
  void (TMainForm::*contextClick)(web::GridColumn &, int, int);
  // Serves the menu item only. The Delete key calls DeleteEntry() with the view directly, so a
  // rule for both ways belongs there and not in the click handler.
  void (TMainForm::*itemClick)(web::Control *);
  // The one handler here that buildDictionaryPage() does not attach.
  void (TMainForm::*exportClick)(web::Control *);
};

// The views need static lifetime: DeleteEntry() keeps a reference to its view in the dialog's
// callback, which runs in a later request. Here the page and the reload use the same select.
inline constexpr DictionaryView kTypesView{.dictionary = &data::sql::kTypes,
                                           .listSelect = data::sql::A1,
                                           .query = &TMainForm::FDQuery4,
                                           .source = &TMainForm::DataSource4,
                                           .grid = &TMainForm::UniDBGrid4,
                                           .gridName = "UniDBGrid4",
                                           .gridBounds = {72, 3, 173, 262},
                                           .pageSelect = data::sql::A8,
                                           .reloadSelect = data::sql::A8,
                                           .lastIsCurrent = false,
                                           .addField = &TMainForm::UniEdit174,
                                           .editName = "UniEdit174",
                                           .emptyText = "增加类型",
                                           .editBounds = {72, 271, 121, 22},
                                           .exportButton = &TMainForm::UniButton4,
                                           .exportName = "UniButton4",
                                           .exportCaption = "导出 类型",
                                           .exportBounds = {96, 299, 81, 25},
                                           .upload = &TMainForm::UniFileUploadButton4,
                                           .uploadName = "UniFileUploadButton4",
                                           .uploadCaption = "导入【类型】  ",
                                           .uploadBounds = {102, 340, 75, 25},
                                           .menu = &TMainForm::UniPopupMenu4,
                                           .menuName = "UniPopupMenu4",
                                           .item = &TMainForm::N1,
                                           .itemName = "N1",
                                           .itemCaption = "删除类型",
                                           .deleteQuestion = "是否删除",
                                           .keyPress = &TMainForm::UniEdit174KeyPress,
                                           .setCellValue = &TMainForm::UniDBGrid4SetCellValue,
                                           .contextClick = &TMainForm::UniDBGrid4CellContextClick,
                                           .itemClick = &TMainForm::N1Click,
                                           .exportClick = &TMainForm::UniButton4Click};

// Reloading uses a different select from entering the page, so a change to the columns of one must
// be made in the other too. The grid spans x 274 to 465, between the types ending at 245 and the
// departments starting at 527.
inline constexpr DictionaryView kStatesView{.dictionary = &data::sql::kStates,
                                            .listSelect = data::sql::A2,
                                            .query = &TMainForm::FDQuery5,
                                            .source = &TMainForm::DataSource5,
                                            .grid = &TMainForm::UniDBGrid5,
                                            .gridName = "UniDBGrid5",
                                            .gridBounds = {274, 3, 191, 262},
                                            .pageSelect = data::sql::A9,
                                            .reloadSelect = data::sql::A10,
                                            .lastIsCurrent = false,
                                            .addField = &TMainForm::UniEdit175,
                                            .editName = "UniEdit175",
                                            .emptyText = "增加 状态",
                                            .editBounds = {274, 271, 151, 22},
                                            .exportButton = &TMainForm::UniButton5,
                                            .exportName = "UniButton5",
                                            .exportCaption = "导出 状态",
                                            .exportBounds = {312, 299, 75, 25},
                                            .upload = &TMainForm::UniFileUploadButton5,
                                            .uploadName = "UniFileUploadButton5",
                                            .uploadCaption = "导入【状态】  ",
                                            .uploadBounds = {312, 340, 97, 25},
                                            .menu = &TMainForm::UniPopupMenu5,
                                            .menuName = "UniPopupMenu5",
                                            .item = &TMainForm::N2,
                                            .itemName = "N2",
                                            .itemCaption = "删除 状态",
                                            .deleteQuestion = "是否删除 ？",
                                            .keyPress = &TMainForm::UniEdit175KeyPress,
                                            .setCellValue = &TMainForm::UniDBGrid5SetCellValue,
                                            .contextClick = &TMainForm::UniDBGrid5CellContextClick,
                                            .itemClick = &TMainForm::N2Click,
                                            .exportClick = &TMainForm::UniButton5Click};

// The only view that moves to the last row after an add. Its grid is 6 taller than the others and
// ends at 3 + 268 = 271, so the add field starts at 277 and the export button at 305, which keeps
// the gaps of 6 found in the other two.
inline constexpr DictionaryView kOrgsView{.dictionary = &data::sql::kOrgs,
                                          .listSelect = data::sql::A3,
                                          .query = &TMainForm::FDQuery6,
                                          .source = &TMainForm::DataSource6,
                                          .grid = &TMainForm::UniDBGrid6,
                                          .gridName = "UniDBGrid6",
                                          .gridBounds = {527, 3, 202, 268},
                                          .pageSelect = data::sql::A11,
                                          .reloadSelect = data::sql::A12,
                                          .lastIsCurrent = true,
                                          .addField = &TMainForm::UniEdit176,
                                          .editName = "UniEdit176",
                                          .emptyText = "增加  部门",
                                          .editBounds = {527, 277, 159, 22},
                                          .exportButton = &TMainForm::UniButton6,
                                          .exportName = "UniButton6",
                                          .exportCaption = "导出 部门",
                                          .exportBounds = {553, 305, 75, 25},
                                          .upload = &TMainForm::UniFileUploadButton6,
                                          .uploadName = "UniFileUploadButton6",
                                          .uploadCaption = "导入【部门】  ",
                                          .uploadBounds = {565, 336, 75, 25},
                                          .menu = &TMainForm::UniPopupMenu6,
                                          .menuName = "UniPopupMenu6",
                                          .item = &TMainForm::N3,
                                          .itemName = "N3",
                                          .itemCaption = "删除 部门",
                                          .deleteQuestion = "是否删除 ？",
                                          .keyPress = &TMainForm::UniEdit176KeyPress,
                                          .setCellValue = &TMainForm::UniDBGrid6SetCellValue,
                                          .contextClick = &TMainForm::UniDBGrid6CellContextClick,
                                          .itemClick = &TMainForm::N3Click,
                                          .exportClick = &TMainForm::UniButton6Click};

// Building the page and entering it both loop over this list, so a view missing here would get
// neither controls nor rows, and its handlers would meet control pointers that were never
// assigned.
inline constexpr const DictionaryView *kDictionaryViews[] = {&kTypesView, &kStatesView, &kOrgsView};

// The dictionary grids' one column setup: the key as it comes, the name wide enough to read.
inline constexpr ColumnSetup kDictionaryColumns[] = {{1, 110}};

// Opens the dictionary's grid with select and sets up its columns.
void OpenDictionaryGrid(TMainForm &form, const DictionaryView &view, const char *select);

} // namespace ui
