#include "web/http/Upload.h"

#include "web/Error.h"
#include "web/controls/Controls.h"
#include "web/controls/Form.h"
#include "web/session/Random.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace web {

namespace fs = std::filesystem;

ReceivedUpload::ReceivedUpload(const httplib::Request &req, const httplib::ContentReader &reader,
                               const fs::path &folder, std::uintmax_t maxBytes,
                               const std::function<void(const std::string &)> &checkName)
    // The process id in the name tells a leftover of a killed server from a live upload.
    : stored_(folder / ("upload-" + std::to_string(::getpid()) + "-" + RandomHex(16))),
      maxBytes_(maxBytes) {
  // The body arrives a few kilobytes at a time: gathered into large writes, not a system call for
  // every piece.
  std::vector<char> buffer(1 << 18);
  std::ofstream out;
  out.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  bool gotFile = false, writing = false;
  std::uintmax_t size = 0;
  auto header = [&](const httplib::MultipartFormData &part) {
    writing = part.name == "file" && !gotFile;
    if (writing) {
      gotFile = true;
      fileName_ = part.filename;
      if (checkName) {
        try {
          checkName(fileName_);
        } catch (const std::exception &e) {
          refusal_ = e.what();
          return false; // stops reading: nothing of the file is stored
        }
      }
      out.open(stored_, std::ios::binary | std::ios::trunc);
    }
    return true;
  };
  auto content = [&](const char *data, std::size_t length) {
    if (!writing)
      return true;
    size += length;
    if (size > maxBytes_) {
      tooLarge_ = true;
      return false; // stops reading: the rest of the body is never taken in
    }
    out.write(data, static_cast<std::streamsize>(length));
    return true;
  };
  bool ok = req.is_multipart_form_data() && reader(header, content);
  readWhole_ = ok;
  out.close();
  received_ = ok && gotFile;
  written_ = received_ && out;
  // A body over the library's own limit is refused before any part arrives.
  tooLarge_ = tooLarge_ || (!ok && refusal_.empty() && req.has_header("Content-Length") &&
                            std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr,
                                          10) > maxBytes_);
}

ReceivedUpload::~ReceivedUpload() {
  std::error_code ec;
  fs::remove(stored_, ec);
}

std::string ReceivedUpload::deliver(Form &form, const std::string &control) const {
  if (!refusal_.empty())
    return form.errorAnswer(refusal_);
  if (tooLarge_)
    return form.errorAnswer("File is bigger than maximum allowed size (" +
                            std::to_string(maxBytes_ / (1024 * 1024)) +
                            " MB); nothing was changed");
  if (!received_)
    return form.errorAnswer("Upload Error");
  if (!written_)
    return form.errorAnswer("Upload Error: the file could not be stored");
  Control *target = form.tryFind(control);
  if (!target)
    return form.errorAnswer("no control named " + EchoText(control));
  auto *button = dynamic_cast<FileUploadButton *>(target);
  if (!button)
    return form.errorAnswer("control " + EchoText(control) + " takes no upload");
  return form.run([&] {
    button->FileName = fileName_;
    if (button->OnCompleted)
      button->OnCompleted(button, stored_);
  });
}

void ReceivedUpload::RemoveLeftovers(const fs::path &folder) {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("upload-", 0) != 0)
      continue;
    // upload-<pid>-<random>; a name without a process id is from before ids were written.
    const std::size_t dash = name.find('-', 7);
    const std::string pid = dash == std::string::npos ? "" : name.substr(7, dash - 7);
    const bool ours =
        !pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos && pid.size() < 10;
    if (ours && (::kill(std::stoi(pid), 0) == 0 || errno != ESRCH))
      continue; // its process still runs
    fs::remove(entry.path(), ec);
  }
}

} // namespace web
