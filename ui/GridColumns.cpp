/*
 * Copies each table entry onto its grid column, overwriting the earlier settings.
 */
#include "ui/GridColumns.h"

namespace ui {

void SetUpColumns(web::DBGrid &grid, std::span<const ColumnSetup> table) {
  const int count = grid.columnCount();
  for (const ColumnSetup &setup : table) {
    // Indexes count from zero: with five columns, 4 applies, 5 is skipped.
    if (setup.column < 0 || setup.column >= count)
      continue;
    web::GridColumn &column = grid.column(setup.column);
    column.width = setup.width;
    column.displayMemo = setup.longText;
    column.editor = setup.editor;
    column.menuEnabled = false;
  }
}

} // namespace ui
