#include "data/WriteTurn.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace data {

namespace {

std::atomic<bool> stopping{false};

struct Turn {
  std::mutex mutex;
  std::condition_variable released;
  std::thread::id holder;
  int depth = 0;
  std::chrono::milliseconds limit{30000};
};

Turn &turn() {
  static Turn instance;
  return instance;
}

} // namespace

std::chrono::milliseconds WriteTurn::waitLimit() {
  std::lock_guard guard(turn().mutex);
  return turn().limit;
}

void WriteTurn::setWaitLimit(std::chrono::milliseconds limit) {
  std::lock_guard guard(turn().mutex);
  turn().limit = limit;
}

WriteTurn::WriteTurn(Connection &connection) {
  ThrowIfStopping();
  connection.checkFile();
  Turn &t = turn();
  std::unique_lock lock(t.mutex);
  const auto self = std::this_thread::get_id();
  if (t.depth > 0 && t.holder == self) {
    ++t.depth;
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.limit).count();
  if (!t.released.wait_for(lock, t.limit, [&] { return t.depth == 0 || stopping; }))
    throw Error("其他会话的写入已超过 " + std::to_string(seconds) +
                " 秒仍未结束，本次操作没有执行，请稍后再试");
  if (stopping)
    throw Error("服务器正在停止，本次操作没有执行");
  t.holder = self;
  t.depth = 1;
}

WriteTurn::~WriteTurn() {
  Turn &t = turn();
  {
    std::lock_guard guard(t.mutex);
    if (--t.depth > 0)
      return;
    t.holder = std::thread::id();
  }
  t.released.notify_one();
}

void StopAllWork() {
  stopping = true;
  Connection::interruptAll();
  std::lock_guard guard(turn().mutex);
  turn().released.notify_all();
}

bool StopRequested() {
  return stopping;
}

void ThrowIfStopping() {
  if (stopping)
    throw Error("服务器正在停止，本次操作没有执行");
}

void ResetStop() {
  stopping = false;
}

} // namespace data
