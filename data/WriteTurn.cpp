/*
 * Serializes writers through a holder and a depth in the process's state, both guarded by
 * turnMutex: the constructor waits until the depth is zero, and the destructor counts it down and
 * wakes one waiter when it reaches zero.
 */
#include "data/WriteTurn.h"

#include "data/ProcessState.h"

namespace data {

WriteTurn::WriteTurn(Connection &connection) : process_(connection.process()) {
  process_.throwIfStopping();
  connection.checkFile();
  Process::State &t = process_.state();
  std::unique_lock lock(t.turnMutex);
  const auto self = std::this_thread::get_id();
  // A nested turn must not wait, because the thread would be waiting for itself.
  if (t.turnDepth > 0 && t.turnHolder == self) {
    ++t.turnDepth;
    return;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.turnLimit).count();
  if (!t.turnReleased.wait_for(lock, t.turnLimit, [&] { return t.turnDepth == 0 || t.stopping; }))
    throw Error("其他会话的写入已超过 " + std::to_string(seconds) +
                " 秒仍未结束，本次操作没有执行，请稍后再试");
  if (t.stopping)
    throw Error("服务器正在停止，本次操作没有执行");
  t.turnHolder = self;
  t.turnDepth = 1;
}

WriteTurn::~WriteTurn() {
  Process::State &t = process_.state();
  {
    std::lock_guard guard(t.turnMutex);
    if (--t.turnDepth > 0)
      return;
    t.turnHolder = std::thread::id();
  }
  t.turnReleased.notify_one();
}

} // namespace data
