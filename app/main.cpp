#include "app/HistoryUpkeep.h"
#include "app/ServerModule.h"
#include "data/Backup.h"
#include "data/Process.h"
#include "ui/MainForm.h"
#include "web/Log.h"
#include "web/http/Addresses.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

// The settings of the command line and the office's settings file; an exit status instead when
// the process ends here (a bad option or setting, help or version asked for).
std::optional<int> ReadSettings(const std::vector<std::string> &args,
                                std::unique_ptr<app::TUniServerModule> &module) {
  try {
    module = std::make_unique<app::TUniServerModule>(args);
  } catch (const std::invalid_argument &e) {
    std::cerr << "equipreg: " << e.what() << "\n" << app::TUniServerModule::usage();
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "equipreg: " << e.what() << "\n";
    return 2;
  }
  if (module->helpRequested()) {
    std::cout << app::TUniServerModule::usage();
    return 0;
  }
  if (module->versionRequested()) {
    std::cout << "equipreg " << app::TUniServerModule::Version() << "\n";
    return 0;
  }
  return std::nullopt;
}

// One descriptor per connection: the usual soft limit of 1,024 files stops accepting at about
// 1,015 connections, below the 1,024 connection threads. Raised as far as allowed, at most 8,192.
void RaiseFileLimit() {
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 8192) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 8192);
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

bool CreateTempFolder(const app::TUniServerModule &module) {
  std::error_code ec;
  std::filesystem::create_directories(module.tempFolder(), ec);
  if (ec)
    std::cerr << "equipreg: cannot create the temp folder " << module.tempFolder() << ": "
              << ec.message() << "\n";
  return !ec;
}

// SIGINT and SIGTERM are taken by a thread of their own, which stops the server; the sessions,
// their connections and files then close before main() returns. SIGPIPE is ignored: the HTTP
// library writes without MSG_NOSIGNAL, and a browser that closed its connection while an answer
// was written must end that write with an error, not the whole server.
sigset_t BlockStopSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void LogStart(const app::TUniServerModule &module, const web::Server &server) {
  std::error_code ec;
  std::cout << "equipreg: serving http://localhost:" << server.port() << "/" << std::endl;
  web::log::Info("equipreg " + std::string(app::TUniServerModule::Version()) + " started on port " +
                 std::to_string(server.port()) + ", data folder " +
                 std::filesystem::current_path(ec).string() + ", start folder " +
                 module.StartPath().string());
  std::string addresses;
  for (const std::string &url : web::ReachableAddresses(server.port()))
    addresses += " " + url;
  if (addresses.empty())
    web::log::Info("no network address besides loopback: only this computer reaches it, at "
                   "http://127.0.0.1:" +
                   std::to_string(server.port()) + "/");
  else
    web::log::Info("other computers reach it at" + addresses);
}

// Serves until a signal or the server itself stops it; false when a connection thread did not end
// in time (it still uses the server, which must therefore not be destroyed).
bool ServeUntilStopped(web::Server &server, data::Process &process, sigset_t signals) {
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    if (!ended)
      web::log::Info(std::string("stopping on ") + (received == SIGINT ? "SIGINT" : "SIGTERM"));
    // Running statements are interrupted and waiting writes refused, so every request ends within
    // moments; an import rolls back.
    process.stopAllWork();
    server.stop();
  });
  const bool finished = server.run();
  // A stop that did not come from a signal: wake the waiter so it can end.
  ended = true;
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return finished;
}

} // namespace

int main(int argc, char **argv) {
  // Large buffers (a query's rows, an answer of the whole register) are mapped on their own and
  // unmapped when freed. Left to itself, the allocator raises this limit after the first large
  // free and keeps every later one in its heaps, where thirty sessions' worth stays for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  RaiseFileLimit();
  std::unique_ptr<app::TUniServerModule> module;
  if (const std::optional<int> status =
          ReadSettings(std::vector<std::string>(argv + 1, argv + argc), module))
    return *status;
  if (!CreateTempFolder(*module))
    return 1;
  const sigset_t signals = BlockStopSignals();

  // What the sessions' connections share; it outlives the server and with it every session.
  data::Process process;
  auto server = std::make_unique<web::Server>(module->serverSettings(process));
  try {
    server->bind();
  } catch (const std::exception &e) {
    std::cerr << "equipreg: " << e.what() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  LogStart(*module, *server);
  data::backup::SetLog([](const std::string &tag, const std::string &line) {
    tag.empty() ? web::log::Info(line) : web::log::Info(tag, line);
  });
  auto upkeep = std::make_unique<app::HistoryUpkeep>(process, ui::kConnectionDefinition);

  const bool finished = ServeUntilStopped(*server, process, signals);
  upkeep.reset();
  if (!finished) {
    // Committed data is safe in the database file whatever happens now.
    web::log::Info("stopped (connections still open were dropped)");
    std::cout << "equipreg: stopped (connections still open were dropped)" << std::endl;
    std::_Exit(0);
  }
  server.reset(); // ends the sessions, which logs them
  process.waitForBackups(); // a copy taken before the last import may still be being written
  web::log::Info("stopped");
  std::cout << "equipreg: stopped" << std::endl;
  return 0;
}
