#pragma once

#include "data/Query.h"
#include "web/controls/Grid.h"

namespace ui {

// Links a query object to a grid: the grid reads its rows through it.
class DataSource : public web::DataSet {
public:
  explicit DataSource(data::Query *query = nullptr) : query(query) {}
  data::Query *query;

  bool active() const override { return query && query->active(); }
  int fieldCount() const override { return query->fieldCount(); }
  std::string fieldName(int field) const override { return query->fields()[field].name; }
  int recordCount() const override { return query->recordCount(); }
  std::string_view cell(int row, int field) const override { return query->cell(row, field); }
  bool isNull(int row, int field) const override { return query->isNull(row, field); }
  int recNo() const override { return query->recNo(); }
  void setRecNo(int row) override { query->setRecNo(row); }
  void deleteRows(const std::vector<int> &rows) override { query->deleteRows(rows); }
  std::uint64_t rowsGeneration() const override { return query->generation(); }
  // What the query keeps for a grid is always the grid's kept text.
  std::shared_ptr<const web::KeptText>
  keptRows(const std::function<std::string()> &write) const override {
    return std::static_pointer_cast<const web::KeptText>(query->kept(
        [&] { return std::shared_ptr<const void>(std::make_shared<web::KeptText>(write())); }));
  }
};

} // namespace ui
