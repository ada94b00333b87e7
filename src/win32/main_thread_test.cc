// Work handed to the main thread from other threads, under Wine.
#include "win32/main_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace nuvra::win32 {
namespace {

TEST(Win32MainThread, RunsPostedTasksOnTheLoopThreadInOrder) {
  Win32MainThread main_thread;
  const DWORD loop_thread = GetCurrentThreadId();
  std::vector<int> ran;
  DWORD ran_on = 0;
  main_thread.post([&] { ran.push_back(0); });
  EXPECT_EQ(ran, std::vector<int>{0}) << "posted from the loop's own thread: at once";

  std::thread([&] {
    for (int task = 1; task <= 3; ++task)
      main_thread.post([&, task] {
        ran.push_back(task);
        ran_on = GetCurrentThreadId();
      });
    // PostQuitMessage ends the loop of the thread that calls it, so it travels as a task too.
    // Being posted last, it runs after the three others.
    main_thread.post([] { PostQuitMessage(0); });
  }).join();
  // The join guarantees that all four tasks are already queued here, so the one entry is the 0
  // that ran directly.
  EXPECT_EQ(ran.size(), 1u) << "nothing runs before the loop turns";
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ran_on, loop_thread);
}

TEST(Win32MainThread, DropsTasksStillWaitingAtTheEnd) {
  auto main_thread = std::make_unique<Win32MainThread>();
  auto witness = std::make_shared<int>(0);
  // Posting from a second thread forces the queued path; from this thread the task would run
  // immediately. After the join, the two owners are the test and the boxed task.
  std::thread([&] { main_thread->post([witness] { ++*witness; }); }).join();
  EXPECT_EQ(witness.use_count(), 2) << "the waiting task holds its capture";
  main_thread.reset();
  EXPECT_EQ(witness.use_count(), 1) << "dropped, not leaked";
  EXPECT_EQ(*witness, 0) << "never run";
}

}  // namespace
}  // namespace nuvra::win32
