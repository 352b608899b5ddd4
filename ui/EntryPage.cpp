#include "ui/MainForm.h"

namespace ui {

void TMainForm::buildEntryPage() {}
void TMainForm::entryPageEntry() {}

} // namespace ui
