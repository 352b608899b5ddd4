#include "app/ServerModule.h"
#include "data/WriteTurn.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <pthread.h>
#include <thread>

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<app::TUniServerModule> module;
  try {
    module = std::make_unique<app::TUniServerModule>(args);
  } catch (const std::exception &e) {
    std::cerr << "equipreg: " << e.what() << "\n" << app::TUniServerModule::usage();
    return 2;
  }
  if (module->helpRequested()) {
    std::cout << app::TUniServerModule::usage();
    return 0;
  }

  std::error_code ec;
  std::filesystem::create_directories(module->tempFolder(), ec);
  if (ec) {
    std::cerr << "equipreg: cannot create the temp folder " << module->tempFolder() << ": "
              << ec.message() << "\n";
    return 1;
  }

  // SIGINT and SIGTERM are taken by a thread of their own, which stops the server; the sessions,
  // their connections and files then close as main() returns.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  web::Server server(module->serverSettings());
  try {
    server.bind();
  } catch (const std::exception &e) {
    std::cerr << "equipreg: " << e.what() << ": " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout << "equipreg: serving http://localhost:" << server.port() << "/" << std::endl;

  std::thread waiter([&] {
    int received = 0;
    sigwait(&signals, &received);
    // Running statements are interrupted and waiting writes refused, so every request ends within
    // moments; an import rolls back.
    data::StopAllWork();
    server.stop();
  });
  const bool finished = server.run();
  // A stop that did not come from a signal: wake the waiter so it can end.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!finished) {
    // A connection thread did not end in time; it still uses the server, which must therefore not
    // be destroyed. Committed data is safe in the database file whatever happens now.
    std::cout << "equipreg: stopped (connections still open were dropped)" << std::endl;
    std::_Exit(0);
  }
  std::cout << "equipreg: stopped" << std::endl;
  return 0;
}
