#pragma once

// A file the browser uploads to one of the form's upload buttons. It goes straight to disk as it
// arrives, so a large upload costs no memory; the button's completion handler then reads it as one
// request of the session, and the file is removed after.

#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace web {

class Form;

class ReceivedUpload {
public:
  // Reads a multipart body into a new file of folder; only the first part named "file" is kept,
  // and only its first maxBytes: a larger file is refused, and reading stops there.
  // A file sent under a name that checkName refuses (by throwing) is not stored at all: reading
  // stops at its part's header, and deliver() answers the refusal.
  ReceivedUpload(const httplib::Request &req, const httplib::ContentReader &reader,
                 const std::filesystem::path &folder, std::uintmax_t maxBytes,
                 const std::function<void(const std::string &)> &checkName = {});
  ~ReceivedUpload();
  ReceivedUpload(const ReceivedUpload &) = delete;
  ReceivedUpload &operator=(const ReceivedUpload &) = delete;

  // Hands the file to the upload button named control and answers the changes, or the error: no
  // file in the body, a file that could not be stored, a control that takes no upload.
  std::string deliver(Form &form, const std::string &control) const;
  // Whether the request's body was read to its end (else the rest is still on the connection).
  bool readWhole() const { return readWhole_; }

  // Removes the files of uploads that a server killed mid-upload left in folder (those of live
  // processes stay: another server may share the folder).
  static void RemoveLeftovers(const std::filesystem::path &folder);

private:
  std::filesystem::path stored_;
  std::uintmax_t maxBytes_;
  bool tooLarge_ = false;
  std::string refusal_; // why the file's name was refused
  std::string fileName_;
  bool readWhole_ = false;
  bool received_ = false; // a multipart body with a file part
  bool written_ = false;  // and its bytes are on disk
};

} // namespace web
