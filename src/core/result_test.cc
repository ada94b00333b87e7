#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra {
namespace {

// A text value and a failure's text must never be taken for each other.
TEST(Result, TellsATextValueFromAFailure) {
  const Result<std::string> value = std::string("settings.json");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "settings.json");
  EXPECT_EQ(value.value_or("other"), "settings.json");

  const Result<std::string> failed = Failure{"Not a directory"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Not a directory");
  EXPECT_EQ(failed.value_or("other"), "other");
}

TEST(Result, VoidIsASuccessUntilItCarriesAFailure) {
  EXPECT_TRUE(Result<void>());
  const Result<void> failed = Failure{"no keyring is running"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no keyring is running");
}

}  // namespace
}  // namespace nuvra
