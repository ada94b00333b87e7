/*
 * Checks the origin comparison against a table of addresses, each paired with whether it belongs
 * to the page.
 */
#include "win32/page_origin.h"

#include <gtest/gtest.h>

namespace nuvra::win32 {
namespace {

// The hard cases begin with the whole origin and differ only in the next character: ":8080/" is
// left for another port, and "@example.com/" turns the origin's text into user information before
// a different host.
TEST(IsAtOrigin, TellsThePagesOwnAddressesFromLookalikes) {
  constexpr std::wstring_view kOrigin = L"http://nuvra.localhost";
  const struct {
    std::wstring_view uri;
    bool own;
  } cases[] = {
      {L"http://nuvra.localhost", true},
      {L"http://nuvra.localhost/", true},
      {L"http://nuvra.localhost/index.html?x=1#top", true},
      {L"http://nuvra.localhost?x", true},
      {L"http://nuvra.localhost#top", true},
      {L"http://nuvra.localhost.example.com/", false},
      {L"http://nuvra.localhostx/", false},
      {L"http://nuvra.localhost:8080/", false},
      {L"http://nuvra.localhost@example.com/", false},
      {L"https://nuvra.localhost/", false},
      {L"http://other.localhost/", false},
      {L"about:blank", false},
      {L"", false},
  };
  for (const auto& [uri, own] : cases)
    EXPECT_EQ(is_at_origin(uri, kOrigin), own) << std::string(uri.begin(), uri.end());
}

}  // namespace
}  // namespace nuvra::win32
