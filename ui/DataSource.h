#pragma once

#include "data/Query.h"
#include "web/Grid.h"

namespace ui {

// Links a query object to a grid: the grid reads its rows through it.
class DataSource : public web::DataSet {
public:
  explicit DataSource(data::Query *query = nullptr) : DataSet(query) {}
  data::Query *DataSet;

  bool active() const override { return DataSet && DataSet->active(); }
  int fieldCount() const override { return DataSet->fieldCount(); }
  std::string fieldName(int field) const override { return DataSet->fields()[field].name; }
  int recordCount() const override { return DataSet->recordCount(); }
  std::string_view cell(int row, int field) const override { return DataSet->cell(row, field); }
  bool isNull(int row, int field) const override { return DataSet->isNull(row, field); }
  int recNo() const override { return DataSet->recNo(); }
  void setRecNo(int row) override { DataSet->setRecNo(row); }
  void deleteRows(const std::vector<int> &rows) override { DataSet->deleteRows(rows); }
  std::uint64_t rowsGeneration() const override { return DataSet->generation(); }
};

} // namespace ui
