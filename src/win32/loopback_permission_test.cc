/*
 * Checks, row by row, how a permission kind and a requesting address together decide the answer
 * for one fixed page origin. Rows of other kinds carry the page's own address, so a
 * runtime_default answer there can come from the kind alone.
 */
#include "win32/loopback_permission.h"

#include <gtest/gtest.h>

namespace nuvra::win32 {
namespace {

TEST(AnswerPermission, AllowsLoopbackToThePageAloneAndLeavesOtherKindsToTheRuntime) {
  constexpr std::wstring_view kOrigin = L"http://nuvra.localhost";
  constexpr int kNotifications = 4;
  // The .example.com row begins with the origin's full text, so a bare prefix comparison would
  // wrongly allow it; the https row differs in the scheme alone.
  const struct {
    int kind;
    std::wstring_view uri;
    PermissionAnswer answer;
  } cases[] = {
      {kLoopbackNetworkPermission, L"http://nuvra.localhost/index.html", PermissionAnswer::allow},
      {kLoopbackNetworkPermission, L"http://nuvra.localhost", PermissionAnswer::allow},
      {kLoopbackNetworkPermission, L"http://nuvra.localhost.example.com/", PermissionAnswer::deny},
      {kLoopbackNetworkPermission, L"https://nuvra.localhost/", PermissionAnswer::deny},
      {kLoopbackNetworkPermission, L"about:srcdoc", PermissionAnswer::deny},
      {kLoopbackNetworkPermission, L"", PermissionAnswer::deny},
      {kLocalNetworkPermission, L"http://nuvra.localhost/index.html", PermissionAnswer::runtime_default},
      {kNotifications, L"http://nuvra.localhost/index.html", PermissionAnswer::runtime_default},
  };
  for (const auto& [kind, uri, answer] : cases)
    EXPECT_EQ(answer_permission(kind, uri, kOrigin), answer) << kind << ' ' << std::string(uri.begin(), uri.end());
}

}  // namespace
}  // namespace nuvra::win32
