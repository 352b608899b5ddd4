#include "app/ServerModule.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <thread>

int main(int argc, char **argv) {
  // Large buffers (a query's rows, an answer of the whole register) are mapped on their own and
  // unmapped when freed. Left to itself, the allocator raises this limit after the first large
  // free and keeps every later one in its heaps, where thirty sessions' worth stays for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
    server.stop();
  });
  server.run();
  // A stop that did not come from a signal: wake the waiter so it can end.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  std::cout << "equipreg: stopped" << std::endl;
  return 0;
}
