/*
 * Streams one multipart upload into a randomly named file in the given folder, then hands that
 * file to a control of a form. Receiving touches no form, so a caller can do it before locking the
 * session and hold the lock for the delivery alone. The stored file lives as long as the object,
 * so a handler that wants to keep it must copy or move it.
 */
#include "web/Upload.h"

#include "web/Controls.h"
#include "web/Form.h"
#include "web/Random.h"

#include <fstream>

namespace web {

namespace fs = std::filesystem;

ReceivedUpload::ReceivedUpload(const httplib::Request &req, const httplib::ContentReader &reader,
                               const fs::path &folder)
    : stored_(folder / ("upload-" + RandomHex(16))) {
  std::ofstream out;
  bool gotFile = false, writing = false;
  bool ok =
      req.is_multipart_form_data() && reader(
                                          [&](const httplib::MultipartFormData &part) {
                                            // The first part named "file" is the one stored; at
                                            // any later part this turns false, and the bytes that
                                            // follow are read and dropped.
                                            writing = part.name == "file" && !gotFile;
                                            if (writing) {
                                              gotFile = true;
                                              fileName_ = part.filename;
                                              out.open(stored_, std::ios::binary | std::ios::trunc);
                                            }
                                            return true;
                                          },
                                          [&](const char *data, std::size_t length) {
                                            if (writing)
                                              out.write(data, static_cast<std::streamsize>(length));
                                            return true;
                                          });
  // Closing flushes what is still buffered, so a disk that fills up at the end shows in the stream
  // state tested below.
  out.close();
  received_ = ok && gotFile;
  written_ = received_ && out;
}

ReceivedUpload::~ReceivedUpload() {
  std::error_code ec;
  fs::remove(stored_, ec);
}

std::string ReceivedUpload::deliver(Form &form, const std::string &control) const {
  if (!received_)
    return form.errorAnswer("Upload Error");
  if (!written_)
    return form.errorAnswer("Upload Error: the file could not be stored");
  Control *target = form.tryFind(control);
  if (!target)
    return form.errorAnswer("no control named " + control);
  auto *button = dynamic_cast<FileUploadButton *>(target);
  if (!button)
    return form.errorAnswer("control " + control + " takes no upload");
  return form.run([&] {
    // Set before the handler runs, which can then read the browser's name for the file; stored_
    // has a random one.
    button->FileName = fileName_;
    if (button->OnCompleted)
      button->OnCompleted(button, stored_);
  });
}

} // namespace web
