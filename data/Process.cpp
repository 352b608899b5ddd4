/*
 * Implements what sessions share: stopping, waiting for backups, and the settings for splitting
 * reads and waiting to write. The stop flag and split settings are atomics read without a lock,
 * while the write limit is guarded by turnMutex.
 */
#include "data/Process.h"

#include "data/Checkpoints.h"
#include "data/Connection.h"
#include "data/ProcessState.h"

#include <sqlite3.h>

#include <algorithm>

namespace data {

Process::Process() : state_(std::make_unique<State>()) {
  Connection::prepareLibrary();
}

Process::~Process() {
  waitForBackups();
  checkpoints::Stop(*this);
}

void Process::waitForBackups() {
  std::unique_lock lock(state_->backupsMutex);
  state_->backupsDone.wait(lock, [this] { return state_->backupsRunning == 0; });
}

void Process::stopAllWork() {
  // Set before the interrupts, so work that begins after them already finds the flag.
  state_->stopping = true;
  {
    std::lock_guard guard(state_->connectionsMutex);
    for (Connection *connection : state_->connections)
      sqlite3_interrupt(connection->db().getHandle());
  }
  state_->readPool.interruptAll();
  // Taking turnMutex keeps the wake-up from falling between a waiter's test of the flag and its
  // sleep.
  std::lock_guard guard(state_->turnMutex);
  state_->turnReleased.notify_all();
}

bool Process::stopRequested() const {
  return state_->stopping;
}

void Process::throwIfStopping() const {
  if (state_->stopping)
    throw Error("服务器正在停止，本次操作没有执行");
}

void Process::setReadSplitting(std::size_t leastKeys, std::size_t parts) {
  state_->splitLeastKeys = leastKeys;
  // Zero parts becomes one, which means never split.
  state_->splitParts = std::max<std::size_t>(parts, 1);
}

std::size_t Process::splitLeastKeys() const {
  return state_->splitLeastKeys;
}

std::size_t Process::splitParts() const {
  return state_->splitParts;
}

std::chrono::milliseconds Process::writeWaitLimit() const {
  std::lock_guard guard(state_->turnMutex);
  return state_->turnLimit;
}

void Process::setWriteWaitLimit(std::chrono::milliseconds limit) {
  std::lock_guard guard(state_->turnMutex);
  state_->turnLimit = limit;
}

} // namespace data
