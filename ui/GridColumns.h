#pragma once

#include "web/controls/Grid.h"

#include <span>

namespace ui {

// How one column of a grid is shown. Each grid keeps one table of these and applies it after every
// opening of its query: a changed field list gives the grid default columns again.
struct ColumnSetup {
  int column;
  int width;
  bool longText = false;          // may hold long text (a memo field)
  web::Control *editor = nullptr; // its in-place editor, from a hidden panel
};

// Applies a grid's table to the columns it names; the menu stays off on each of them. A column the
// grid does not have (its query failed or is closed) is left out.
void SetUpColumns(web::DBGrid &grid, std::span<const ColumnSetup> table);

} // namespace ui
