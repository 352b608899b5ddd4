#include "ui/MainForm.h"

namespace ui {

void TMainForm::wireCsv() {}

} // namespace ui
