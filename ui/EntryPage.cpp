// The entry page: three pick-only lists and six edits in a band, an add button, and below them the
// whole register, read-only, with the last record current after each add.
#include "ui/MainForm.h"

#include "data/Keys.h"
#include "data/Text.h"
#include "data/WriteScope.h"

#include <array>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace ui {

namespace {

constexpr const char *kFont = "MS Sans Serif";
// Edits and lists take their height from the stylesheet's row height.
constexpr int kFieldHeight = 22;
// One click adds a few records of the same kind; a count beyond this is a typing slip or an attack
// that would fill the disk for hours.
constexpr int kMaxAddCount = 10000;

// The count field's text as a whole number; anything that is not one (letters, blanks, a fraction,
// a number beyond the integer range) counts as 0, so nothing is added.
int ParseCount(std::string_view text) {
  const std::optional<std::int64_t> value = data::ParseInteger(text);
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max())
    return 0;
  return static_cast<int>(*value);
}

// A required field is either an edit or a list; both carry a text and a background colour.
using RequiredControl = std::variant<web::Edit *, web::ComboBox *>;

std::string TextOf(const RequiredControl &control) {
  return std::visit([](auto *c) { return c->text(); }, control);
}
web::Color ColorOf(const RequiredControl &control) {
  return std::visit([](auto *c) { return c->color(); }, control);
}
void Paint(const RequiredControl &control, web::Color color) {
  std::visit([color](auto *c) { c->setColor(color); }, control);
}

} // namespace

void TMainForm::buildEntryPage() {
  UniSimplePanel1 = add<web::Panel>(UniTabSheet2, "UniSimplePanel1");
  UniSimplePanel1->setBounds(0, 0, 958, 65);
  UniSimplePanel1->setAlign(web::Align::Top);
  UniSimplePanel1->setColor(web::clHighlight);

  auto label = [this](web::Label *&target, const char *name, int left, int top, int width,
                      int height, const char *caption, bool designFont) {
    target = add<web::Label>(UniSimplePanel1, name);
    target->setBounds(left, top, width, height);
    target->setCaption(caption);
    if (designFont)
      target->setFont(kFont, 13);
  };
  auto edit = [this](web::Edit *&target, const char *name, int left, int top, int width,
                     int tabOrder) {
    target = add<web::Edit>(UniSimplePanel1, name);
    target->setBounds(left, top, width, kFieldHeight);
    target->setTabOrder(tabOrder);
  };
  auto list = [this](web::ComboBox *&target, const char *name, int left, int top, int width,
                     int tabOrder) {
    target = add<web::ComboBox>(UniSimplePanel1, name);
    target->setBounds(left, top, width, kFieldHeight);
    target->setTabOrder(tabOrder);
  };

  label(Label1, "Label1", 18, 3, 79, 31, "设备类型", true);
  list(UniComboBox1, "UniComboBox1", 72, 3, 73, 1);
  label(UniLabel1, "UniLabel1", 183, 3, 58, 22, "设备型号", true);
  edit(UniEdit1, "UniEdit1", 251, 3, 94, 4);
  UniEdit1->setColor(web::clCream);
  label(UniLabel2, "UniLabel2", 351, 3, 58, 22, "购入日期", true);
  edit(UniEdit2, "UniEdit2", 415, 3, 88, 5);
  label(UniLabel3, "UniLabel3", 511, 3, 48, 13, "购入厂家", false);
  edit(UniEdit3, "UniEdit3", 565, 3, 121, 8);
  label(UniLabel8, "UniLabel8", 703, 3, 48, 13, "插入行数", false);

  uniEdit6 = add<web::NumberEdit>(UniSimplePanel1, "uniEdit6");
  uniEdit6->setBounds(768, 3, 49, kFieldHeight);
  uniEdit6->setDecimalPrecision(0);
  uniEdit6->setText("1");
  uniEdit6->setTabOrder(17);

  UniButton1 = add<web::Button>(UniSimplePanel1, "UniButton1", "添加");
  UniButton1->setBounds(840, 3, 56, 56);
  UniButton1->setTabOrder(19);

  label(UniLabel4, "UniLabel4", 18, 40, 48, 13, "购入初值", false);
  edit(uniEdit4, "uniEdit4", 72, 40, 105, 18);
  label(UniLabel5, "UniLabel5", 183, 40, 48, 13, "设备状态", false);
  list(UniComboBox2, "UniComboBox2", 237, 39, 82, 11);
  label(UniLabel6, "UniLabel6", 361, 38, 48, 13, "所属部门", false);
  list(UniComboBox3, "UniComboBox3", 415, 37, 58, 13);
  label(UniLabel7, "UniLabel7", 553, 38, 24, 13, "备注", false);
  edit(UniEdit5, "UniEdit5", 599, 40, 218, 15);

  // Each field is named by the caption beside it, for screen readers.
  for (auto [field, caption] : std::initializer_list<std::pair<web::Control *, web::Label *>>{
           {UniComboBox1, Label1},
           {UniEdit1, UniLabel1},
           {UniEdit2, UniLabel2},
           {UniEdit3, UniLabel3},
           {uniEdit6, UniLabel8},
           {uniEdit4, UniLabel4},
           {UniComboBox2, UniLabel5},
           {UniComboBox3, UniLabel6},
           {UniEdit5, UniLabel7}})
    field->setAccessibleName(caption->caption());

  // The browser flags these while empty; CheckNull still decides. The remark is optional.
  for (web::Control *field :
       std::initializer_list<web::Control *>{UniComboBox1, UniComboBox2, UniComboBox3, UniEdit1,
                                             UniEdit2, UniEdit3, uniEdit4, uniEdit6})
    field->setRequired(true);

  UniDBGrid2 = add<web::DBGrid>(UniTabSheet2, "UniDBGrid2");
  UniDBGrid2->setBounds(0, 65, 958, 396 - 65);
  UniDBGrid2->setAlign(web::Align::Client);
  UniDBGrid2->setDataSet(&DataSource2);
  // Read-only: no editing, no selection column; the current record is marked and scrolled to.
  UniDBGrid2->setOptions(web::dgTitles | web::dgIndicator | web::dgColumnResize | web::dgColLines |
                         web::dgRowLines | web::dgConfirmDelete | web::dgAutoRefreshRow);
  UniDBGrid2->setLoadMask("Loading data...");
  UniDBGrid2->setShowCurrent(true);
  // The count line takes the strip under the grid.
  EntryBar = add<web::Panel>(UniTabSheet2, "EntryBar");
  EntryBar->setBounds(0, 370, 958, 26);
  EntryBar->setAlign(web::Align::Bottom);
  UniDBGrid2->setCountLine(EntryBar);

  web::ScreenMask mask;
  mask.enabled = true;
  mask.message = "添加中......";
  mask.target = UniDBGrid2;
  mask.color = web::clFuchsia;
  mask.opacity = 0.88;
  UniButton1->setScreenMask(mask);
  UniButton1->OnClick = [this](web::Control *sender) { UniButton1Click(sender); };
}

// The entry page's handlers, by what the user sees (caption → control → handler):
//   添加 → UniButton1 → UniButton1Click (CheckNull first)
//   second icon (增加增加) → Image2 → Image2Click (MainForm.cpp), then entryPageEntry
void TMainForm::entryPageEntry() {
  FDQuery2.open(data::sql::A6);
  FDQuery2.first();
  UniDBGrid2ReSet();

  refillList(*UniComboBox1, &TMainForm::add_LoadItemData);
  refillList(*UniComboBox2, &TMainForm::add_LoadStateData);
  refillList(*UniComboBox3, &TMainForm::add_LoadOrgData);

  for (web::Edit *field : {UniEdit1, UniEdit2, UniEdit3, uniEdit4, UniEdit5})
    field->setText("");
  uniEdit6->setText("1");
}

bool TMainForm::CheckNull() {
  struct Required {
    RequiredControl control;
    const char *message;
  };
  const Required fields[] = {
      {UniComboBox1, "【设备类型】 不能为空！"}, {UniEdit1, "【设备型号】 不能为空！"},
      {UniEdit2, "【购入日期】 不能为空！"},     {UniEdit3, "【购入厂家】 不能为空！"},
      {uniEdit4, "【购入初值】 不能为空！"},     {UniComboBox2, "【设备状态】 不能为空！"},
      {UniComboBox3, "【所属部门】 不能为空！"},
  };
  for (const Required &field : fields) {
    if (!data::Trim(TextOf(field.control)).empty())
      continue;
    tmpColor = ColorOf(field.control);
    Paint(field.control, web::clRed);
    // The dialog answers in a later request; the colour to restore travels with its callback, so
    // a second check before the answer cannot overwrite it.
    MessageDlg(field.message, web::MsgDlgType::mtConfirmation, {web::ModalResult::mrOk},
               [control = field.control, remembered = tmpColor](web::ModalResult result) {
                 if (result == web::ModalResult::mrOk)
                   Paint(control, remembered);
               });
    return false;
  }
  return true;
}

void TMainForm::UniButton1Click(web::Control *) {
  if (!CheckNull())
    return;
  const int count = ParseCount(uniEdit6->text());
  if (count > kMaxAddCount)
    throw web::Error("插入行数最多为 " + std::to_string(kMaxAddCount) + "，没有添加任何记录");
  if (count > 0) {
    // The records of one press are one write: all of them or none, one entry in the history, and
    // the keys they need checked inside it, where no other session can take them meanwhile.
    data::WriteScope write(*FDQuery3.connection(), {data::OperationKind::Add, "MainTable", {}});
    data::keys::RequireKeys(write.db(), "MainTable", "UUID", count);
    const data::sql::Statement insert = data::sql::insertEquipment(
        {UniComboBox1->text(), UniEdit1->text(), UniEdit2->text(), UniEdit3->text(),
         uniEdit4->text(), UniComboBox2->text(), UniComboBox3->text(), UniEdit5->text()});
    for (int i = 0; i < count; ++i) {
      write.throwIfStopping();
      FDQuery3.execSQL({data::OperationKind::Add, "MainTable", {}}, insert.text, insert.params);
    }
    write.commit();
  }
  FDQuery2.open(data::sql::A6);
  FDQuery2.last();
  UniDBGrid2ReSet();
}

void TMainForm::UniDBGrid2ReSet() {
  // Read-only: no editors. The key is a number; every other column may hold long text.
  static constexpr ColumnSetup kColumns[] = {{0, 50},       {1, 85, true},  {2, 110, true},
                                             {3, 80, true}, {4, 100, true}, {5, 60, true},
                                             {6, 70, true}, {7, 110, true}, {8, 200, true}};
  SetUpColumns(*UniDBGrid2, kColumns);
}

} // namespace ui
