// The one way the tests call a host service and capture its answer.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/host_service.h"

namespace nuvra::test_support {

// Calls `operation` on `service` and answers its reply, which must come
// exactly once. `settle` runs what the call left to the test's fake executors
// (an empty one, for a reply that must come at once), after which the reply
// must be there. Without it the reply is awaited from the service's own
// threads, for at most a minute, so that a lost reply fails the test instead
// of hanging it.
inline CallResult call_service(HostService& service, std::string_view operation, const Json& args = Json::object(),
                               const std::function<void()>& settle = {}) {
  struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<CallResult> results;
  };
  auto replies = std::make_shared<Replies>();
  service.call(operation, args, [replies](CallResult result) {
    std::lock_guard lock(replies->mutex);
    replies->results.push_back(std::move(result));
    replies->arrived.notify_all();
  });
  if (settle) settle();

  std::unique_lock lock(replies->mutex);
  if (!settle) {
    replies->arrived.wait_for(lock, std::chrono::minutes(1), [&] { return !replies->results.empty(); });
  }
  EXPECT_EQ(replies->results.size(), 1u) << operation << " " << args.dump();
  return replies->results.empty() ? CallResult::error("<no answer>") : replies->results.front();
}

}  // namespace nuvra::test_support
