#pragma once

#include "data/Connection.h"
#include "data/History.h"
#include "data/Query.h"
#include "data/Statements.h"
#include "ui/About.h"
#include "ui/DataSource.h"
#include "ui/GridColumns.h"
#include "web/controls/Controls.h"
#include "web/controls/Form.h"
#include "web/controls/Grid.h"
#include "web/controls/HistoryView.h"

#include <filesystem>
#include <string>

namespace ui {

// The database every session opens: test1.Sqlite3 in the current folder (the data folder).
inline constexpr const char *kConnectionDefinition = "DriverID=SQLite;Database=test1.Sqlite3";

// The one page of the application: a black header band with four icons and, under it, the query,
// entry, dictionary and about pages, of which one is visible at a time. Controls are members named
// as the users' documentation names them; handlers are methods named after their control and event.
// Each page's layout and handlers live in a source file of their own.
class TMainForm : public web::Form {
public:
  // connection is the session's own, opened by UniFormCreate; startFolder is where the server runs
  // from, where imported files are kept. Both outlive the form. about is the office's about page.
  TMainForm(data::Connection &connection, std::filesystem::path startFolder, AboutTexts about = {});
  ~TMainForm() override;

  // OnCreate: attaches the query objects to the session's connection, opens the database and shows
  // the about page.
  void UniFormCreate(web::Control *Sender);

  // ---- Shell and about page -------------------------------------------------------------------
  web::Panel *Panel1;
  web::Image *Image1, *Image2, *Image3, *Image6;
  web::PageControl *UniPageControl1;
  web::TabSheet *UniTabSheet1, *UniTabSheet2, *UniTabSheet3, *UniTabSheet6;
  web::Label *Version, *ContactLabel, *Label16;

  void loadAllGrayJpg();
  void Image1Click(web::Control *Sender);
  void Image2Click(web::Control *Sender);
  void Image3Click(web::Control *Sender);
  void Image6Click(web::Control *Sender);
  void Label16Click(web::Control *Sender);

  // The six query objects and their data sources.
  data::Query FDQuery1, FDQuery2, FDQuery3, FDQuery4, FDQuery5, FDQuery6;
  DataSource DataSource1{&FDQuery1}, DataSource2{&FDQuery2}, DataSource3{&FDQuery3},
      DataSource4{&FDQuery4}, DataSource5{&FDQuery5}, DataSource6{&FDQuery6};

  // List loaders: append one item per dictionary entry (name, key attached), in key order.
  void add_LoadItemData(web::ComboBox &list);
  void add_LoadStateData(web::ComboBox &list);
  void add_LoadOrgData(web::ComboBox &list);

  // ---- Query page -------------------------------------------------------------------------------
  web::Panel *UniSimplePanel2 = nullptr;
  web::Label *UniLabel9 = nullptr, *UniLabel10 = nullptr, *UniLabel11 = nullptr,
             *UniLabel12 = nullptr, *UniLabel13 = nullptr, *UniLabel14 = nullptr,
             *UniLabel15 = nullptr, *UniLabel16 = nullptr;
  web::ComboBox *UniComboBox4 = nullptr, *UniComboBox5 = nullptr, *UniComboBox6 = nullptr;
  web::Edit *UniEdit7 = nullptr, *UniEdit8 = nullptr, *UniEdit9 = nullptr, *uniEdit10 = nullptr,
            *UniEdit11 = nullptr;
  web::Button *aButton = nullptr, *UniButton2 = nullptr, *UniButton3 = nullptr;
  web::FileUploadButton *UniFileUploadButton1 = nullptr;
  web::DBGrid *UniDBGrid1 = nullptr;
  web::Panel *UniHiddenPanel1 = nullptr;
  web::ComboBox *uniComboBox7 = nullptr, *uniComboBox8 = nullptr, *uniComboBox9 = nullptr;
  web::Edit *UniEdit12 = nullptr, *UniEdit13 = nullptr, *UniEdit14 = nullptr, *UniEdit15 = nullptr,
            *UniEdit16 = nullptr;
  web::PopupMenu *UniPopupMenu1 = nullptr;
  web::MenuItem *N4 = nullptr;
  // Beyond the written page: the history of the selected records (or of the whole register).
  web::MenuItem *NHistory1 = nullptr;
  web::HistoryView *HistoryView1 = nullptr;

  void UniButton2Click(web::Control *Sender);
  void aButtonClick(web::Control *Sender);
  void UniDBGrid1ReSet();
  // Throws when a list-edited column of the register is given a name its dictionary lacks.
  void RequireListedName(const std::string &field, const std::string &value);
  void UniDBGrid1SetCellValue(web::DBGrid *Sender, int ACol, int ARow,
                              const std::string &AFieldName, std::string &Value);
  void UniDBGrid1CellContextClick(web::GridColumn &Column, int X, int Y);
  void N4Click(web::Control *Sender);

  // The query page's bar under its grid: the count line and the search field (QueryTools.cpp).
  web::Panel *QueryBar = nullptr;
  web::Label *SearchLabel = nullptr;
  web::Edit *SearchEdit = nullptr;
  // The grid's menu items beyond "删除": change a field of every selected record, print.
  web::MenuItem *BulkChangeItem = nullptr, *PrintItem = nullptr;
  // Sets column ACol of every selected record to Value, in one write.
  void UniDBGrid1BulkChange(int ACol, const std::string &Value);

  // ---- Entry page -------------------------------------------------------------------------------
  web::Panel *UniSimplePanel1 = nullptr;
  web::Label *Label1 = nullptr, *UniLabel1 = nullptr, *UniLabel2 = nullptr, *UniLabel3 = nullptr,
             *UniLabel4 = nullptr, *UniLabel5 = nullptr, *UniLabel6 = nullptr, *UniLabel7 = nullptr,
             *UniLabel8 = nullptr;
  web::ComboBox *UniComboBox1 = nullptr, *UniComboBox2 = nullptr, *UniComboBox3 = nullptr;
  web::Edit *UniEdit1 = nullptr, *UniEdit2 = nullptr, *UniEdit3 = nullptr, *uniEdit4 = nullptr,
            *UniEdit5 = nullptr;
  web::NumberEdit *uniEdit6 = nullptr;
  web::Button *UniButton1 = nullptr;
  web::DBGrid *UniDBGrid2 = nullptr;
  web::Panel *EntryBar = nullptr; // the count line under the grid
  web::Color tmpColor = web::clWindow;

  bool CheckNull();
  void UniButton1Click(web::Control *Sender);
  void UniDBGrid2ReSet();

  // ---- Dictionary page --------------------------------------------------------------------------
  web::DBGrid *UniDBGrid4 = nullptr, *UniDBGrid5 = nullptr, *UniDBGrid6 = nullptr;
  web::Edit *UniEdit174 = nullptr, *UniEdit175 = nullptr, *UniEdit176 = nullptr;
  web::Label *UniLabel17 = nullptr, *UniLabel18 = nullptr;
  web::Button *UniButton4 = nullptr, *UniButton5 = nullptr, *UniButton6 = nullptr;
  web::FileUploadButton *UniFileUploadButton4 = nullptr, *UniFileUploadButton5 = nullptr,
                        *UniFileUploadButton6 = nullptr;
  web::PopupMenu *UniPopupMenu4 = nullptr, *UniPopupMenu5 = nullptr, *UniPopupMenu6 = nullptr;
  web::MenuItem *N1 = nullptr, *N2 = nullptr, *N3 = nullptr;

  void UniEdit174KeyPress(web::Control *Sender, char16_t &Key);
  void UniEdit175KeyPress(web::Control *Sender, char16_t &Key);
  void UniEdit176KeyPress(web::Control *Sender, char16_t &Key);
  void UniDBGrid4SetCellValue(web::DBGrid *Sender, int ACol, int ARow,
                              const std::string &AFieldName, std::string &Value);
  void UniDBGrid5SetCellValue(web::DBGrid *Sender, int ACol, int ARow,
                              const std::string &AFieldName, std::string &Value);
  void UniDBGrid6SetCellValue(web::DBGrid *Sender, int ACol, int ARow,
                              const std::string &AFieldName, std::string &Value);
  void UniDBGrid4CellContextClick(web::GridColumn &Column, int X, int Y);
  void UniDBGrid5CellContextClick(web::GridColumn &Column, int X, int Y);
  void UniDBGrid6CellContextClick(web::GridColumn &Column, int X, int Y);
  void N1Click(web::Control *Sender);
  void N2Click(web::Control *Sender);
  void N3Click(web::Control *Sender);

  // ---- CSV export and import --------------------------------------------------------------------
  void UniButton3Click(web::Control *Sender);
  void UniButton4Click(web::Control *Sender);
  void UniButton5Click(web::Control *Sender);
  void UniButton6Click(web::Control *Sender);
  // Every import button's: the file goes into the table its name gives, then the button's grid
  // shows its table again.
  void UniFileUploadButtonCompleted(web::Control *Sender, const std::filesystem::path &AStream);

private:
  data::Connection &connection_;
  const std::filesystem::path startFolder_;
  const AboutTexts about_;

  // Each page builds its controls and wires its handlers in its own source file.
  void buildShell();
  void buildQueryPage();
  void buildQueryTools();
  void buildEntryPage();
  void buildDictionaryPage();
  void buildHistoryView();
  void showHistory(data::history::Filter filter, const std::string &title);
  void moreHistory();
  void undoOperation(std::int64_t operation);
  data::history::Filter historyFilter_;
  std::string historyTitle_;
  bool queryShown_ = false; // the query grid shows the result of 查询
  void wireCsv();
  // Empties the list and loads it again; with first, that item comes before the entries and is
  // selected, otherwise nothing is.
  void refillList(web::ComboBox &list, void (TMainForm::*load)(web::ComboBox &),
                  const char *first = nullptr);
  // Imports the uploaded file into the table its name gives; throws when nothing was imported.
  void importUpload(const web::FileUploadButton &button, const std::filesystem::path &uploaded);
  // The work each page does every time its icon is clicked, after the page switch.
  void queryPageEntry();
  void entryPageEntry();
  void dictionaryPageEntry();
  void switchPage(web::Image *icon, int picture, web::TabSheet *page, const std::string &caption);
};

// Throws the message the user is shown when a file of this name cannot be imported (its name is
// no table's): every upload button of the form imports, so an upload is checked before it is
// stored.
void CheckImportFileName(const std::string &clientFileName);

} // namespace ui
