#include "ui/MainForm.h"

namespace ui {

void TMainForm::buildDictionaryPage() {}
void TMainForm::dictionaryPageEntry() {}

} // namespace ui
