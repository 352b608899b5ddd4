#include "ui/MainForm.h"

#include "csv/Csv.h"
#include "csv/Export.h"
#include "csv/Import.h"
#include "ui/Dictionaries.h"
#include "web/Log.h"

#include <chrono>

namespace ui {

namespace {

// The texts the browser shows while an upload runs and when it fails; the same on every button.
void SetUploadMessages(web::FileUploadButton &button) {
  button.MultipleFiles = false;
  button.setMessage("uploading", "Uploading...");
  button.setMessage("pleaseWait", "Please Wait");
  button.setMessage("uploadError", "Upload Error");
  button.setMessage("uploadTimeout", "Timeout occurred...");
  button.setMessage("maxSizeError", "File is bigger than maximum allowed size");
  button.setMessage("maxFilesError", "You can upload maximum %d files.");
}

long long MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Writes the dataset to its export file and hands the browser exactly the bytes written: the
// download holds the very file open, which another session may replace by name (an export of its
// own is renamed into place) before the download is fetched, but never rewrites.
void ExportAndSend(web::Form &form, data::Query &dataset, const char *fileName) {
  const auto start = std::chrono::steady_clock::now();
  base::OpenFile written;
  try {
    written = csv::DataSetToCSV(dataset, fileName);
  } catch (const csv::FileError &e) {
    // The file's name tells the user enough; the server's folders are nobody's business.
    throw csv::Error(e.naming(fileName));
  }
  web::log::Info("export " + std::string(fileName) + ": " + std::to_string(dataset.recordCount()) +
                 " rows, " + std::to_string(written.size()) + " bytes, " +
                 std::to_string(MillisecondsSince(start)) + " ms");
  form.sendFile(std::move(written), fileName);
}

// What an import did, in the user's words: the records now and before, and, when the import stopped
// at an empty line with more data after it, where and how much was left out. Nothing is dropped
// without a word.
std::string ImportNotice(const csv::ImportReport &report) {
  std::string text = report.table + "：已导入 " + std::to_string(report.rows) + " 条（原有 " +
                     std::to_string(report.rowsBefore) + " 条）";
  if (report.stopLine > 0 && report.linesNotRead > 0)
    text += "；第 " + std::to_string(report.stopLine) + " 行是空行，其后 " +
            std::to_string(report.linesNotRead) + " 行未导入";
  return text;
}

// The same for the log.
std::string ImportLogLine(const csv::ImportReport &report, long long milliseconds) {
  std::string line = "import " + report.table + ": " + std::to_string(report.rows) + " rows (" +
                     std::to_string(report.rowsBefore) + " before), " +
                     std::to_string(report.bytes) + " bytes, " + std::to_string(milliseconds) +
                     " ms";
  if (report.stopLine > 0 && report.linesNotRead > 0)
    line += "; line " + std::to_string(report.stopLine) + " is empty, " +
            std::to_string(report.linesNotRead) + " lines after it not read";
  return line;
}

} // namespace

// The table is picked by the name the browser sent, not by the button; the button only decides
// which grid is refreshed afterwards.
void TMainForm::importUpload(const web::FileUploadButton &button,
                             const std::filesystem::path &uploaded) {
  const auto start = std::chrono::steady_clock::now();
  csv::ImportReport report;
  try {
    csv::ImportCSVFile(button.FileName, uploaded, startFolder_, connection_, &report);
    web::log::Info(ImportLogLine(report, MillisecondsSince(start)));
    showNotice(ImportNotice(report));
  } catch (...) {
    // The reason is logged with the error the user is shown.
    const std::string what = report.table.empty()
                                 ? "import refused (the file name is no table's)"
                                 : "import " + report.table + " failed, nothing changed";
    web::log::Info(what + ", " + std::to_string(MillisecondsSince(start)) + " ms");
    throw;
  }
}

void CheckImportFileName(const std::string &clientFileName) {
  try {
    csv::TableOfFileName(clientFileName);
  } catch (...) {
    // As the import logs it when it refuses the name itself.
    web::log::Info("import refused (the file name is no table's), 0 ms");
    throw;
  }
}

void TMainForm::wireCsv() {
  UniButton3->OnClick = [this](web::Control *sender) { UniButton3Click(sender); };
  for (const DictionaryView *view : kDictionaryViews)
    (this->*view->exportButton)->OnClick = [this, click = view->exportClick](web::Control *sender) {
      (this->*click)(sender);
    };

  for (web::FileUploadButton *button :
       {UniFileUploadButton1, UniFileUploadButton4, UniFileUploadButton5, UniFileUploadButton6}) {
    SetUploadMessages(*button);
    button->OnCompleted = [this](web::Control *sender, const std::filesystem::path &uploaded) {
      UniFileUploadButtonCompleted(sender, uploaded);
    };
  }
}

void TMainForm::UniButton3Click(web::Control *) {
  ExportAndSend(*this, FDQuery1, "MainTable.CSV");
}
void TMainForm::UniButton4Click(web::Control *) {
  ExportAndSend(*this, FDQuery4, "ZD_Item.CSV");
}
void TMainForm::UniButton5Click(web::Control *) {
  ExportAndSend(*this, FDQuery5, "ZD_State.CSV");
}
void TMainForm::UniButton6Click(web::Control *) {
  ExportAndSend(*this, FDQuery6, "ZD_Org.CSV");
}

// After the import, the button's own grid shows its table again. The query page's grid shows every
// record, unfiltered: the filter fields stay as they are but no longer describe the grid.
void TMainForm::UniFileUploadButtonCompleted(web::Control *Sender,
                                             const std::filesystem::path &AStream) {
  auto &button = dynamic_cast<web::FileUploadButton &>(*Sender);
  importUpload(button, AStream);
  if (&button == UniFileUploadButton1) {
    FDQuery1.open(data::sql::A7);
    UniDBGrid1ReSet();
    return;
  }
  for (const DictionaryView *view : kDictionaryViews)
    if (this->*view->upload == &button)
      OpenDictionaryGrid(*this, *view, view->reloadSelect);
}

} // namespace ui
