// The worker answers each call with its work's outcome, in the order handed
// in, and a stop releases a caller whose work never returns.
#include "platform/win32/leavable_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace nuvra {
namespace {

TEST(LeavableWorker, AnswersEachWorksOutcomeInTurn) {
  LeavableWorker worker;
  std::vector<int> order;
  for (int number = 0; number < 3; ++number) {
    const std::optional<Result<void>> outcome = worker.run([&order, number]() -> Result<void> {
      order.push_back(number);
      if (number == 1) return Failure{"the second failed"};
      return {};
    });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->has_value(), number != 1);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(LeavableWorker, AStopReleasesACallerWhoseWorkNeverReturns) {
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  LeavableWorker worker;
  std::optional<Result<void>> outcome = Result<void>{};
  std::thread caller([&] {
    outcome = worker.run([released, &started]() -> Result<void> {
      started.set_value();
      released.wait();
      return {};
    });
  });
  started.get_future().wait();
  worker.stop();
  caller.join();
  EXPECT_FALSE(outcome.has_value()) << "the caller waited for work that does not return";
  EXPECT_FALSE(worker.run([]() -> Result<void> { return {}; }).has_value()) << "a call after the stop ran";
  // Let the left thread end with the test.
  release.set_value();
}

}  // namespace
}  // namespace nuvra
