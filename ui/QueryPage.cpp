#include "ui/MainForm.h"

namespace ui {

void TMainForm::buildQueryPage() {}
void TMainForm::queryPageEntry() {}

} // namespace ui
