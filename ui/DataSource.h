/*
 * Adapts a data::Query to the web::DataSet interface by forwarding each call to the query, so row
 * position, deletions and the generation number live in the query and not here. Row text leaves in
 * two ways: appendRows has the query write a range into a string, while sharedRows wraps chunks
 * the query already holds as shared objects.
 */
#pragma once

#include "data/Query.h"
#include "web/controls/Grid.h"

namespace ui {

// Links a query object to a grid: the grid reads its rows through it.
class DataSource : public web::DataSet {
public:
  explicit DataSource(data::Query *query = nullptr) : query(query) {}
  // Not owned: the query must outlive its use here. It may be null, but only active() checks for
  // that, so the other methods need a query to be set.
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
  bool appendRows(std::string &out, std::size_t first, std::size_t count) const override {
    return query->appendRowsJson(out, first, count);
  }
  // No value means the query offers no shared text, which differs from an empty list of chunks.
  std::optional<std::vector<std::shared_ptr<const web::SharedText>>> sharedRows() const override {
    auto texts = query->sharedText();
    if (!texts)
      return std::nullopt;
    std::vector<std::shared_ptr<const web::SharedText>> shared;
    shared.reserve(texts->size());
    // Only the pointers move; the row text itself is not copied.
    for (auto &text : *texts)
      shared.push_back(std::make_shared<const SharedRows>(std::move(text)));
    return shared;
  }

private:
  // The query's text of a chunk of rows as the answer takes it.
  class SharedRows : public web::SharedText {
  public:
    explicit SharedRows(std::shared_ptr<const data::RowsText> rows) : rows_(std::move(rows)) {}
    std::string_view text() const override { return rows_->text(); }
    std::string_view zstdFrame() const override { return rows_->zstdFrame(); }
    std::string_view deflateBlocks() const override { return rows_->deflateBlocks(); }
    std::uint32_t crc32() const override { return rows_->crc32(); }
    std::size_t rowCount() const override { return rows_->rowCount(); }
    std::uint64_t serial() const override { return rows_->serial(); }

  private:
    // Shared ownership keeps the chunk alive while an answer still holds it, even if the query
    // lets go of it.
    std::shared_ptr<const data::RowsText> rows_;
  };
};

} // namespace ui
