// The pool that serves connections grows while every thread is held (slow or idle clients), and
// its shutdown does not wait for ever on a job that never ends.

#include "web/session/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, HeldThreadsDoNotKeepTheNextJobWaiting) {
  web::WorkerPool pool(300, 10s);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 200; ++i) // two hundred connections that never finish
    pool.enqueue([released] { released.wait(); });
  std::promise<void> ran;
  pool.enqueue([&] { ran.set_value(); });
  // Ready at once when the pool grows; a pool that does not never runs it.
  EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_GE(pool.threads(), 201u);
  release.set_value();
  EXPECT_TRUE(pool.shutdown(5s));
  EXPECT_EQ(pool.threads(), 0u);
}

TEST(WorkerPool, ShutdownGivesUpOnAStuckJobAfterItsDeadline) {
  std::promise<void> release, running, finished;
  {
    web::WorkerPool pool(4, 10s);
    pool.enqueue([&, released = release.get_future().share()] {
      running.set_value();
      released.wait();
      finished.set_value();
    });
    // A job not yet started is dropped by the shutdown, which then has nothing to wait for.
    EXPECT_EQ(running.get_future().wait_for(30s), std::future_status::ready);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool.shutdown(200ms));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // The pool is gone; the stuck job still ends safely once its client lets go.
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
}

} // namespace
