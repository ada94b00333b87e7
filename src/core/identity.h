// The program's fixed identity and its one window, as built into the program.
#pragma once

#include <string_view>

namespace nuvra::identity {

inline constexpr std::string_view kProductName = "Nuvra OS Tasks";
// From the build: the project has one version number.
inline constexpr std::string_view kVersion = NUVRA_VERSION;
struct VersionParts {
  unsigned major, minor, patch;
};
inline constexpr VersionParts kVersionParts{NUVRA_VERSION_MAJOR, NUVRA_VERSION_MINOR, NUVRA_VERSION_PATCH};
inline constexpr std::string_view kIdentifier = "com.nuvraos.tasks";
inline constexpr std::string_view kAuthor = "Nuvra OS";
inline constexpr std::string_view kDescription = "Nuvra OS desktop sticky tasks";
inline constexpr std::string_view kPackageName = "nuvra-os-tasks";

// The HTTPS origin the task service is reached at when none is configured.
inline constexpr std::string_view kDefaultServiceOrigin = "https://app.nuvraos.com";

}  // namespace nuvra::identity

namespace nuvra::main_window {

inline constexpr std::string_view kLabel = "main";
inline constexpr std::string_view kUrl = "index.html";
inline constexpr std::string_view kTitle = "Nuvra OS Tasks";
inline constexpr double kWidth = 360;
inline constexpr double kHeight = 520;
inline constexpr double kMinWidth = 300;
inline constexpr double kMinHeight = 400;
inline constexpr bool kResizable = true;
inline constexpr bool kMaximizable = true;
inline constexpr bool kMinimizable = true;
inline constexpr bool kClosable = true;
inline constexpr bool kDecorations = true;

}  // namespace nuvra::main_window
