/*
 * Pins down the permission table through the public methods of PermissionList: how many operations
 * each service grants, which callers are admitted, and which names are known yet withheld. The
 * counts are written out here, so granting or withdrawing an operation means changing them too.
 */
#include "core/channel/permission_list.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace nuvra {
namespace {

TEST(PermissionListTest, GrantsTheProgramsOperationsPerService) {
  PermissionList list;
  std::map<std::string_view, int> counts;
  std::set<std::pair<std::string_view, std::string_view>> distinct;
  for (const Operation& grant : list.grants()) {
    ++counts[grant.service];
    distinct.insert({grant.service, grant.name});
  }
  EXPECT_EQ(list.grants().size(), 123u);
  // Equal to the size of the list, which proves that no operation is granted twice.
  EXPECT_EQ(distinct.size(), 123u);
  const std::map<std::string_view, int> expected_counts = {
      {"app", 8},       {"event", 4},  {"image", 5}, {"menu", 22},   {"notification", 16}, {"path", 8},
      {"resources", 1}, {"store", 14}, {"tray", 12}, {"webview", 4}, {"window", 29}};
  // Comparing whole maps also catches a service that is missing or was added, which the total
  // alone could hide.
  EXPECT_EQ(counts, expected_counts);
  for (const Operation& grant : list.grants()) {
    EXPECT_TRUE(list.knows(grant.service, grant.name)) << grant.service << "." << grant.name;
    EXPECT_TRUE(list.admits(grant.service, grant.name, "main", true)) << grant.service << "." << grant.name;
  }
}

TEST(PermissionListTest, AdmitsOnlyTheMainWindowOnItsOwnPage) {
  PermissionList list;
  // The same operation is used throughout, so each refusal below comes from the caller and not
  // from the name.
  EXPECT_TRUE(list.admits("window", "set_always_on_top", "main", true));
  EXPECT_FALSE(list.admits("window", "set_always_on_top", "main", false));
  EXPECT_FALSE(list.admits("window", "set_always_on_top", "other", true));
  EXPECT_FALSE(list.admits("window", "set_always_on_top", "", true));
  EXPECT_FALSE(list.admits("window", "set_always_on_top", "Main", true));
}

TEST(PermissionListTest, KnowsWithheldOperationsWithoutAdmittingThem) {
  PermissionList list;
  // clang-format off
  const std::string_view window_changes[] = {
      "set_size", "set_position", "set_title", "close", "destroy", "hide", "show", "minimize", "maximize",
      "unmaximize", "set_focus", "set_fullscreen", "set_decorations", "set_resizable", "center", "set_min_size",
      "set_max_size", "start_dragging", "set_icon", "set_skip_taskbar", "request_user_attention"};
  // clang-format on
  for (std::string_view withheld : window_changes) {
    EXPECT_TRUE(list.knows("window", withheld)) << withheld;
    // Asked for the main window on its own page, so only the withheld name can cause the refusal.
    EXPECT_FALSE(list.admits("window", withheld, "main", true)) << withheld;
  }
  EXPECT_TRUE(list.knows("webview", "create_webview_window"));
  EXPECT_FALSE(list.admits("webview", "create_webview_window", "main", true));

  EXPECT_TRUE(list.admits("app", "shell_version", "main", true));
  EXPECT_FALSE(list.knows("window", "fly_away"));
  // "get" exists under "store", but the unknown service name already decides the answer.
  EXPECT_FALSE(list.knows("storage", "get"));
  // Names are matched whole: a service's operation is not another's.
  EXPECT_FALSE(list.knows("store", "set_size"));
}

}  // namespace
}  // namespace nuvra
