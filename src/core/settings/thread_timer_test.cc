/*
 * Checks the timer against the real clock: order of execution, cancelling, destruction and
 * scheduling from inside a task. Promises signal completion, and the 30-second waits are only
 * upper limits.
 */
#include "core/settings/thread_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

namespace nuvra {
namespace {

using namespace std::chrono_literals;

TEST(ThreadTimer, RunsTasksInTheOrderTheyFallDue) {
  ThreadTimer timer;
  std::mutex mutex;
  std::vector<int> order;
  std::promise<void> last;
  timer.schedule(30ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
    last.set_value();
  });
  // Scheduled second but due first, so it must push 1 ahead of the other task's 2.
  timer.schedule(0ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
  });
  ASSERT_EQ(last.get_future().wait_for(30s), std::future_status::ready);
  // The promise is set while the task still holds the mutex; locking here waits until it has let
  // go.
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ThreadTimer, CancelledAndUnfinishedTasksNeverRun) {
  std::atomic<int> runs = 0;
  std::promise<void> marker;
  {
    ThreadTimer timer;
    const auto cancelled = timer.schedule(20ms, [&] { ++runs; });
    timer.cancel(cancelled);
    timer.schedule(1h, [&] { ++runs; });  // dropped with the timer
    // Due after the cancelled task would have been, so its arrival shows that the 20 ms moment
    // passed without a run.
    timer.schedule(40ms, [&] { marker.set_value(); });
    ASSERT_EQ(marker.get_future().wait_for(30s), std::future_status::ready);
  }
  EXPECT_EQ(runs, 0);
}

TEST(ThreadTimer, TaskMayScheduleAnother) {
  ThreadTimer timer;
  std::promise<void> second;
  // The inner call comes from the timer's own thread and would deadlock if tasks ran with the lock
  // held.
  timer.schedule(0ms, [&] { timer.schedule(0ms, [&] { second.set_value(); }); });
  EXPECT_EQ(second.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace nuvra
