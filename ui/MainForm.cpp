/*
 * Builds the frame around the pages and moves the user between them. The constructor creates the
 * controls, then UniFormCreate binds the six queries, opens the database and shows the about page.
 * An icon click goes through switchPage, which resets the icons, highlights one and changes sheet
 * and caption; the three data pages then run their entry work. The list loaders at the end fill
 * combo boxes through one shared query.
 */
#include "ui/MainForm.h"

#include "ui/Dictionaries.h"

namespace ui {

namespace {
constexpr const char *kFont = "MS Sans Serif";
} // namespace

// The builders run before UniFormCreate opens the database, so they can lay out controls but not
// read rows.
TMainForm::TMainForm(data::Connection &connection, std::filesystem::path startFolder,
                     AboutTexts about)
    : web::Form("MainForm"), connection_(connection), startFolder_(std::move(startFolder)),
      about_(std::move(about)) {
  setBounds(0, 0, 958, 521);
  setCaption("MainForm");
  buildShell();
  buildQueryPage();
  buildEntryPage();
  buildDictionaryPage();
  buildHistoryView(); // after the pages: it adds to their menus
  wireCsv();
}

TMainForm::~TMainForm() = default;

void TMainForm::buildShell() {
  Panel1 = add<web::Panel>(this, "Panel1");
  Panel1->setBounds(0, 0, 958, 125);
  Panel1->setAlign(web::Align::Top);
  Panel1->setColor(web::clBlack);
  Panel1->setCaption("");

  struct Icon {
    // A reference to the form's own pointer, so assigning it in the loop fills the member itself.
    web::Image *&image;
    const char *name;
    int left, top, designPicture;
    void (TMainForm::*click)(web::Control *);
    const char *word; // the word the picture shows, for those who cannot see it
  };
  Icon icons[] = {{Image1, "Image1", 9, 8, 6, &TMainForm::Image1Click, "查改"},
                  {Image2, "Image2", 236, 3, 7, &TMainForm::Image2Click, "增加"},
                  {Image3, "Image3", 435, 3, 8, &TMainForm::Image3Click, "字典"},
                  {Image6, "Image6", 650, 8, 11, &TMainForm::Image6Click, "关于"}};
  for (Icon &icon : icons) {
    icon.image = add<web::Image>(Panel1, icon.name);
    icon.image->setBounds(icon.left, icon.top, 105, 105);
    icon.image->setAccessibleName(icon.word);
    icon.image->setStretch(true);
    icon.image->setPicture(icon.designPicture);
    // The handler pointer is copied into the lambda because the icons array is gone once
    // buildShell returns.
    icon.image->OnClick = [this, click = icon.click](web::Control *sender) {
      (this->*click)(sender);
    };
  }

  UniPageControl1 = add<web::PageControl>(this, "UniPageControl1");
  // The band's 125 plus 396 here fill the form's height of 521.
  UniPageControl1->setBounds(0, 125, 958, 396);
  UniPageControl1->setAlign(web::Align::Client);
  UniPageControl1->setTabBarVisible(false);
  UniTabSheet1 = add<web::TabSheet>(UniPageControl1, "UniTabSheet1", "查询查询");
  UniTabSheet2 = add<web::TabSheet>(UniPageControl1, "UniTabSheet2", "添加添加");
  UniTabSheet3 = add<web::TabSheet>(UniPageControl1, "UniTabSheet3", "字典/导出");
  UniTabSheet6 = add<web::TabSheet>(UniPageControl1, "UniTabSheet6", "关于关于");
  UniPageControl1->setActivePage(UniTabSheet2);

  Version = add<web::Label>(UniTabSheet6, "Version");
  Version->setBounds(325, 57, 50, 24);
  Version->setFont(kFont, 19);
  Version->setCaption(about_.author);
  ContactLabel = add<web::Label>(UniTabSheet6, "ContactLabel");
  ContactLabel->setBounds(287, 96, 148, 29);
  ContactLabel->setFont(kFont, 24);
  ContactLabel->setCaption(about_.contact);
  Label16 = add<web::Label>(UniTabSheet6, "Label16");
  Label16->setBounds(232, 168, 377, 33);
  Label16->setFont(kFont, 16, web::clBlue, true);
  Label16->setCaption("有什么意见或发现了Bug，点击这里，呵呵");
  Label16->OnClick = [this](web::Control *sender) { Label16Click(sender); };
}

void TMainForm::UniFormCreate(web::Control *) {
  for (data::Query *query : {&FDQuery1, &FDQuery2, &FDQuery3, &FDQuery4, &FDQuery5, &FDQuery6})
    query->setConnection(&connection_);
  connection_.LoginPrompt = false;
  connection_.open(kConnectionDefinition);
  loadAllGrayJpg();
  // Leaves the same state as Image6Click; picture 11 must follow the reset, which has just put 5
  // there.
  Image6->setPicture(11);
  UniPageControl1->setActivePage(UniTabSheet6);
  setCaption("软件介绍 与 联系");
  if (UniDBGrid1)
    UniDBGrid1->DoubleBuffered = true;
}

// Unselected pictures are numbered six below the selected ones: 0, 1, 2 and 5 against 6, 7, 8 and
// 11.
void TMainForm::loadAllGrayJpg() {
  Image1->setPicture(0);
  Image2->setPicture(1);
  Image3->setPicture(2);
  Image6->setPicture(5);
}

void TMainForm::switchPage(web::Image *icon, int picture, web::TabSheet *page,
                           const std::string &caption) {
  // Resetting all four means the icon being left needs no tracking; done after setPicture, it
  // would wipe out the new highlight.
  loadAllGrayJpg();
  icon->setPicture(picture);
  UniPageControl1->setActivePage(page);
  setCaption(caption);
}

// The shell's handlers, by what the user sees (caption → control → handler):
//   the four icons of the black band → Image1 / 2 / 3 / 6 → Image1Click / 2 / 3 / 6
//   有什么意见或发现了Bug，点击这里，呵呵 → Label16 → Label16Click
void TMainForm::Image1Click(web::Control *) {
  switchPage(Image1, 6, UniTabSheet1, "查改查改");
  queryPageEntry();
}

void TMainForm::Image2Click(web::Control *) {
  switchPage(Image2, 7, UniTabSheet2, "增加增加");
  entryPageEntry();
}

void TMainForm::Image3Click(web::Control *) {
  switchPage(Image3, 8, UniTabSheet3, "字典字典");
  dictionaryPageEntry();
}

void TMainForm::Image6Click(web::Control *) {
  switchPage(Image6, 11, UniTabSheet6, "软件介绍 与 联系");
}

void TMainForm::Label16Click(web::Control *) {
  // Written as a JSON string, so whatever the address holds it stays one string of the script (the
  // settings file admits only plain web addresses as well).
  runScript("window.open(" + web::json(about_.feedback).dump() + ",'newwindow')");
}

namespace {
// Appends one item per row of the work query: the name with the key attached.
void LoadList(data::Query &work, const DictionaryView &view, web::ComboBox &list) {
  // Each load replaces the work query's previous result, and an empty one adds nothing to the
  // list.
  work.open(view.listSelect);
  while (!work.eof()) {
    std::int64_t id = work.asInteger("ID");
    list.addItem(work.asString(view.dictionary->nameColumn), id);
    work.next();
  }
}
} // namespace

// The three loaders share FDQuery3, so code walking its rows loses its place when it calls one of
// them.
void TMainForm::add_LoadItemData(web::ComboBox &list) {
  LoadList(FDQuery3, kTypesView, list);
}

void TMainForm::add_LoadStateData(web::ComboBox &list) {
  LoadList(FDQuery3, kStatesView, list);
}

void TMainForm::add_LoadOrgData(web::ComboBox &list) {
  LoadList(FDQuery3, kOrgsView, list);
}

void TMainForm::refillList(web::ComboBox &list, void (TMainForm::*load)(web::ComboBox &),
                           const char *first) {
  // The loaders append, so without this a second call would double the entries. With first and
  // three entries, the list holds four items: first at index 0, given no key, and the entries at 1
  // to 3.
  list.clearItems();
  if (first) {
    list.addItem(first);
    list.setItemIndex(0);
  }
  (this->*load)(list);
}

} // namespace ui
