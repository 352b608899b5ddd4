#pragma once

// The server's settings, apart from the server: the pages it sends are filled in from them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace web {

class Session;

struct ServerSettings {
  int port = 8077;
  std::string title = "New Application";
  int maxSessions = 30;
  std::chrono::milliseconds sessionTimeout{600000};
  int ajaxTimeoutMs = 30000;
  std::string connectionErrorMessage = "Connection Error";
  std::string retryMessage = "Retrying...";
  std::string loadingMessage;
  std::string terminateMessage;
  std::string terminateTemplate; // [###message###] and [###url###] are filled in
  std::string bodyStyle;         // an extra style rule of the page
  bool disableRightClick = false;
  std::filesystem::path tempFolder; // served under /temp/
  // Gives a new session its module and its form; runs with the session current. An exception
  // refuses the browser with its text.
  std::function<void(Session &)> openSession;
  // Connection threads at most: one per open connection, so far above what thirty browsers open,
  // that slow and idle connections cannot take them all.
  int threads = 1024;
  // A session whose page sends no request within this ends (a GET / without a page behind it).
  std::chrono::milliseconds firstRequestTimeout{30000};
  // Uploads larger than this are refused without being read to the end.
  std::uintmax_t maxUploadBytes = 256ull * 1024 * 1024;
  // Checks the name an upload's file was sent under before any of it is stored; throws the
  // message the user is shown for a name the form takes no file under.
  std::function<void(const std::string &fileName)> checkUploadName;
  // Uploads in progress at once, of one session and of the whole server: what the temp folder
  // holds is at most maxUploads times maxUploadBytes.
  int maxUploadsPerSession = 2;
  int maxUploads = 4;
  // A connection must finish a request's headers within this (counted from when it is first seen
  // or its previous answer went out), however slowly it sends them; and one client address holds
  // at most this many connections that wait for headers. Far above what browsers need: they keep
  // six connections to a server.
  std::chrono::milliseconds headerDeadline{10000};
  int maxConnectionsPerAddress = 128;
};

} // namespace web
