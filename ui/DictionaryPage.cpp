// The dictionary page: three grids of names (types, states, departments), each with an add field,
// an export and an import button and a delete menu. What the three differ in is the table in
// ui/Dictionaries.h.
#include "ui/Dictionaries.h"

#include "data/Text.h"
#include "data/WriteScope.h"

#include <string>

namespace ui {

void OpenDictionaryGrid(TMainForm &form, const DictionaryView &view, const char *select) {
  (form.*view.query).open(select);
  SetUpColumns(*(form.*view.grid), kDictionaryColumns);
}

namespace {

constexpr char16_t kEnter = 13;

// Equipment records hold the dictionary name itself, so this is the only thing that keeps a record
// from pointing at a name that no longer exists. Only the dictionary's own MainTable column counts.
bool InUse(TMainForm &form, const DictionaryView &view, const std::string &name) {
  data::sql::Statement check = data::sql::inUse(*view.dictionary, name);
  form.FDQuery3.open(check.text, check.params);
  return form.FDQuery3.recordCount() > 0;
}

std::string CurrentName(TMainForm &form, const DictionaryView &view) {
  return (form.*view.query).asString(view.dictionary->nameColumn);
}

void AddEntry(TMainForm &form, const DictionaryView &view, char16_t key) {
  const std::string name = data::Trim((form.*view.addField)->text());
  if (name.empty() || key != kEnter)
    return;
  data::sql::Statement lookup = data::sql::findEntry(*view.dictionary, name);
  form.FDQuery3.open(lookup.text, lookup.params);
  if (form.DataSource3.query->recordCount() > 0) {
    form.ShowMessage(name + " 已存在");
    return;
  }
  data::sql::Statement insert = data::sql::insertEntry(*view.dictionary, name);
  form.FDQuery3.execSQL({data::OperationKind::Add, view.dictionary->table, {}}, insert.text,
                        insert.params);
  data::Query &query = form.*view.query;
  query.open(view.reloadSelect);
  if (view.lastIsCurrent)
    query.last();
  SetUpColumns(*(form.*view.grid), kDictionaryColumns);
  // The add field keeps its text: a user adding similar names edits rather than retypes. It is
  // selected, so a user typing a different name next just types.
  (form.*view.addField)->selectAll();
}

// Whether an entry other than the current one has this name.
bool NamedByAnother(TMainForm &form, const DictionaryView &view, const std::string &name) {
  data::Query &query = form.*view.query;
  const std::int64_t current = query.keyOf(query.recNo());
  data::sql::Statement lookup = data::sql::findEntry(*view.dictionary, name);
  form.FDQuery3.open(lookup.text, lookup.params);
  for (int row = 0; row < form.FDQuery3.recordCount(); ++row)
    if (form.FDQuery3.keyOf(row) != current)
      return true;
  return false;
}

// Makes sure the current entry is still what the page showed, so that the checks that follow look
// at the stored name; when another session changed it, the grid shows it as stored now and the user
// is told (data::RecordChanged).
void RequireShownEntry(data::Query &query, web::DBGrid *grid) {
  try {
    query.requireUnchanged();
  } catch (const data::RecordChanged &) {
    grid->Refresh();
    throw;
  }
}

void RenameEntry(TMainForm &form, const DictionaryView &view, int column,
                 const std::string &fieldName, const std::string &value) {
  if (column <= 0)
    return; // the key is the database's; an edit of it writes nothing
  data::Query &query = form.*view.query;
  web::DBGrid *grid = form.*view.grid;
  // The check and the write are one write: no record starts using the name between them.
  data::WriteScope write(
      *query.connection(),
      {data::OperationKind::Edit, view.dictionary->table, {query.keyOf(query.recNo())}});
  RequireShownEntry(query, grid);
  const std::string oldName = CurrentName(form, view);
  if (InUse(form, view, oldName)) {
    form.MessageDlg("【" + oldName + "】 已被使用中，不能编辑！", web::MsgDlgType::mtConfirmation,
                    {web::ModalResult::mrOk}, [grid](web::ModalResult result) {
                      // The browser still shows what the user typed; show the stored name again.
                      if (result == web::ModalResult::mrOk)
                        grid->Refresh();
                    });
    return;
  }
  // A blank name or one the dictionary has already is refused as an add refuses it: two entries of
  // one name could never be told apart by the records that use it, and a blank one could be
  // neither renamed nor deleted. The cell shows the stored name again.
  const std::string trimmed = data::Trim(value);
  if (trimmed.empty() || NamedByAnother(form, view, trimmed)) {
    grid->Refresh();
    if (!trimmed.empty())
      form.ShowMessage(trimmed + " 已存在");
    return;
  }
  query.edit();
  query.setField(fieldName, value);
  try {
    query.post();
    write.commit();
  } catch (...) {
    // The browser shows the typed value already; put the stored one back beside the error.
    query.cancel();
    grid->Refresh();
    throw;
  }
}

void OfferDelete(TMainForm &form, const DictionaryView &view, int x, int y) {
  // The grid has made the clicked row current before calling us.
  (form.*view.item)->setCaption("删除  " + CurrentName(form, view));
  (form.*view.menu)->Popup(x, y, form.*view.grid);
}

void DeleteEntry(TMainForm &form, const DictionaryView &view) {
  data::Query &query = form.*view.query;
  RequireShownEntry(query, form.*view.grid);
  const std::string name = CurrentName(form, view);
  if (InUse(form, view, name)) {
    form.ShowMessage(name + "  已被使用中，不能删除！");
    return;
  }
  // The answer comes in a later request; remember which entry the question named, so that the one
  // the user agreed to lose is the one deleted, whatever row is current by then.
  const std::int64_t key = query.keyOf(query.recNo());
  form.MessageDlg(view.deleteQuestion + name, web::MsgDlgType::mtConfirmation,
                  {web::ModalResult::mrYes, web::ModalResult::mrNo},
                  [&form, &view, &query, key](web::ModalResult result) {
                    if (result == web::ModalResult::mrYes) {
                      if (!query.active() || !query.locate(key))
                        return;
                      // Asked again at the answer, on the stored name, inside the delete's own
                      // write: a record may have started to use the entry while the question was
                      // open.
                      data::WriteScope write(
                          *query.connection(),
                          {data::OperationKind::Delete, view.dictionary->table, {key}});
                      RequireShownEntry(query, form.*view.grid);
                      const std::string stored = CurrentName(form, view);
                      if (InUse(form, view, stored)) {
                        form.ShowMessage(stored + "  已被使用中，不能删除！");
                        return;
                      }
                      try {
                        query.deleteCurrent();
                        write.commit();
                      } catch (const data::RecordChanged &) {
                        (form.*view.grid)->Refresh();
                        throw;
                      }
                    } else if (result == web::ModalResult::mrNo) {
                      form.setCaption("mrNo");
                    }
                  });
}

} // namespace

void TMainForm::buildDictionaryPage() {
  for (const DictionaryView *view : kDictionaryViews) {
    const DictionaryView &d = *view;
    web::DBGrid *grid = this->*d.grid = add<web::DBGrid>(UniTabSheet3, d.gridName);
    Place(*grid, d.gridBounds);
    grid->setDataSet(&(this->*d.source));
    grid->setOptions(grid->options() | web::dgEditing);
    grid->setLoadMask("Loading data...");
    // The departments' grid makes a new entry current; show the user which row that is.
    grid->setShowCurrent(true);
    grid->OnSetCellValue = [this, handler = d.setCellValue](web::DBGrid *sender, int col, int row,
                                                            const std::string &field,
                                                            std::string &value) {
      (this->*handler)(sender, col, row, field, value);
    };
    grid->OnCellContextClick =
        [this, handler = d.contextClick](web::DBGrid *, web::GridColumn &column, int x, int y) {
          (this->*handler)(column, x, y);
        };
    // The Delete key deletes the entry the user is on, as its menu item does.
    grid->OnDeleteKey = [this, view](web::DBGrid *, int row) {
      if (row >= 0)
        DeleteEntry(*this, *view);
    };

    web::Edit *edit = this->*d.addField = add<web::Edit>(UniTabSheet3, d.editName);
    Place(*edit, d.editBounds);
    edit->setEmptyText(d.emptyText);
    edit->setAccessibleName(d.emptyText);
    edit->OnKeyPress = [this, handler = d.keyPress](web::Control *sender, char16_t &key) {
      (this->*handler)(sender, key);
    };

    // Click and completion handlers come from the CSV wiring, which runs after this.
    web::Button *button = this->*d.exportButton =
                              add<web::Button>(UniTabSheet3, d.exportName, d.exportCaption);
    Place(*button, d.exportBounds);
    web::FileUploadButton *upload =
        this->*d.upload = add<web::FileUploadButton>(UniTabSheet3, d.uploadName, d.uploadCaption);
    Place(*upload, d.uploadBounds);

    // Not attached to the grid: it opens only where the right-click handler pops it up.
    web::PopupMenu *menu = this->*d.menu = add<web::PopupMenu>(d.menuName);
    web::MenuItem *item = this->*d.item = add<web::MenuItem>(menu, d.itemName, d.itemCaption);
    item->OnClick = [this, handler = d.itemClick](web::Control *sender) {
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
//   导入【类型】… → UniFileUploadButton4 / 5 / 6 → UniFileUploadButtonCompleted (CsvHandlers.cpp)
//   third icon (字典字典) → Image3 → Image3Click (MainForm.cpp), then dictionaryPageEntry
void TMainForm::dictionaryPageEntry() {
  for (const DictionaryView *view : kDictionaryViews)
    OpenDictionaryGrid(*this, *view, view->pageSelect);
}

void TMainForm::UniEdit174KeyPress(web::Control *, char16_t &Key) {
  AddEntry(*this, kTypesView, Key);
}
void TMainForm::UniEdit175KeyPress(web::Control *, char16_t &Key) {
  AddEntry(*this, kStatesView, Key);
}
void TMainForm::UniEdit176KeyPress(web::Control *, char16_t &Key) {
  AddEntry(*this, kOrgsView, Key);
}

void TMainForm::UniDBGrid4SetCellValue(web::DBGrid *, int ACol, int, const std::string &AFieldName,
                                       std::string &Value) {
  RenameEntry(*this, kTypesView, ACol, AFieldName, Value);
}
void TMainForm::UniDBGrid5SetCellValue(web::DBGrid *, int ACol, int, const std::string &AFieldName,
                                       std::string &Value) {
  RenameEntry(*this, kStatesView, ACol, AFieldName, Value);
}
void TMainForm::UniDBGrid6SetCellValue(web::DBGrid *, int ACol, int, const std::string &AFieldName,
                                       std::string &Value) {
  RenameEntry(*this, kOrgsView, ACol, AFieldName, Value);
}

void TMainForm::UniDBGrid4CellContextClick(web::GridColumn &, int X, int Y) {
  OfferDelete(*this, kTypesView, X, Y);
}
void TMainForm::UniDBGrid5CellContextClick(web::GridColumn &, int X, int Y) {
  OfferDelete(*this, kStatesView, X, Y);
}
void TMainForm::UniDBGrid6CellContextClick(web::GridColumn &, int X, int Y) {
  OfferDelete(*this, kOrgsView, X, Y);
}

void TMainForm::N1Click(web::Control *) {
  DeleteEntry(*this, kTypesView);
}
void TMainForm::N2Click(web::Control *) {
  DeleteEntry(*this, kStatesView);
}
void TMainForm::N3Click(web::Control *) {
  DeleteEntry(*this, kOrgsView);
}

} // namespace ui
