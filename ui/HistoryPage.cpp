// The history view over the pages: opened from the right-click menus of the query grid (the
// selected records, or the whole register) and of the dictionary grids (that dictionary), newest
// operation first, a page at a time; "撤销" on an entry puts back what that operation changed.
#include "ui/Dictionaries.h"

#include "data/History.h"
#include "data/WriteScope.h"
#include "web/controls/HistoryView.h"

namespace ui {

namespace {

constexpr int kPageSize = 50;

std::vector<web::HistoryView::Entry> ForView(std::vector<data::history::Entry> entries) {
  std::vector<web::HistoryView::Entry> shown;
  shown.reserve(entries.size());
  for (data::history::Entry &e : entries) {
    web::HistoryView::Entry s{e.id, e.time, e.tag, e.address, e.table, e.text, e.rowCount, {}};
    for (const data::history::RowChange &row : e.rows) {
      web::HistoryView::Row r{row.key, {}};
      for (const data::history::FieldChange &f : row.fields) {
        auto text = [](const std::optional<std::string> &v, bool isNull) {
          return isNull ? std::string("(空)") : v ? *v : std::string();
        };
        r.fields.push_back({f.column, text(f.before, f.beforeNull), text(f.after, f.afterNull)});
      }
      s.rows.push_back(std::move(r));
    }
    shown.push_back(std::move(s));
  }
  return shown;
}

} // namespace

void TMainForm::buildHistoryView() {
  HistoryView1 = add<web::HistoryView>("HistoryView1");
  HistoryView1->OnUndo = [this](std::int64_t operation) { undoOperation(operation); };
  HistoryView1->OnMore = [this] { moreHistory(); };

  NHistory1 = add<web::MenuItem>(UniPopupMenu1, "NHistory1", "历史记录…");
  NHistory1->setAction("history");
  NHistory1->OnClick = [this](web::Control *) {
    std::vector<std::int64_t> keys;
    for (int row : UniDBGrid1->selectedRows())
      keys.push_back(FDQuery1.keyOf(row));
    if (keys.empty())
      return showHistory({}, "历史记录 — 整个台账");
    showHistory({"MainTable", std::move(keys)},
                "历史记录 — 选中的 " + std::to_string(UniDBGrid1->selectedRows().size()) +
                    " 条记录");
  };
  for (const DictionaryView *view : kDictionaryViews) {
    web::MenuItem *item =
        add<web::MenuItem>(this->*view->menu, std::string("History") + view->gridName, "历史记录…");
    item->setAction("history");
    item->OnClick = [this, view](web::Control *) {
      showHistory({view->dictionary->table, {}},
                  std::string("历史记录 — ") + view->dictionary->table);
    };
  }
}

void TMainForm::showHistory(data::history::Filter filter, const std::string &title) {
  historyFilter_ = std::move(filter);
  historyTitle_ = title;
  std::vector<data::history::Entry> page =
      data::history::Page(connection_.db(), historyFilter_, 0, kPageSize + 1);
  const bool more = page.size() > static_cast<std::size_t>(kPageSize);
  page.resize(std::min(page.size(), static_cast<std::size_t>(kPageSize)));
  HistoryView1->show(title, ForView(std::move(page)), more);
}

void TMainForm::moreHistory() {
  std::vector<data::history::Entry> page =
      data::history::Page(connection_.db(), historyFilter_, HistoryView1->oldest(), kPageSize + 1);
  const bool more = page.size() > static_cast<std::size_t>(kPageSize);
  page.resize(std::min(page.size(), static_cast<std::size_t>(kPageSize)));
  HistoryView1->append(ForView(std::move(page)), more);
}

void TMainForm::undoOperation(std::int64_t operation) {
  {
    data::WriteScope write(connection_, data::Operation{data::OperationKind::Undo, {}, {}});
    data::history::Undo(write.db(), write.recorder(), operation);
    write.commit();
  }
  // What the pages show of the register is read again, so the user sees what came back.
  if (queryShown_) {
    try {
      UniButton2Click(nullptr);
    } catch (const std::exception &) {
      // The filter no longer reads (a value cleared meanwhile): the undo stands, the grid waits.
    }
  }
  for (const DictionaryView *view : kDictionaryViews)
    if ((this->*view->query).active())
      OpenDictionaryGrid(*this, *view, view->pageSelect);
  if (FDQuery2.active()) {
    FDQuery2.open(data::sql::A6);
    FDQuery2.last();
    UniDBGrid2ReSet();
  }
  showHistory(historyFilter_, historyTitle_);
}

} // namespace ui
