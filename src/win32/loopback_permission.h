// What the page view answers when the Runtime asks whether a page may reach
// services on this machine (Local Network Access).
#pragma once

#include <string_view>

#include "win32/page_origin.h"

namespace nuvra::win32 {

// The Runtime's permission kinds for Local Network Access, which
// COREWEBVIEW2_PERMISSION_KIND names from SDK 1.0.4392-prerelease (Runtime
// 159) on: LOCAL_NETWORK and LOOPBACK_NETWORK, appended in that order after
// WINDOW_MANAGEMENT (12) as the enumeration only ever grows. The SDK pinned
// here and every stable one NuGet serves predate them (check these numbers
// against the header when the pin moves); an older Runtime never asks.
inline constexpr int kLocalNetworkPermission = 13;
inline constexpr int kLoopbackNetworkPermission = 14;

enum class PermissionAnswer { runtime_default, allow, deny };

// Loopback access is allowed to the page at `origin` and refused to any other
// address. The page asks for it only to reach the service whose URL the user
// entered (its policy admits loopback addresses of no one else), also before
// that URL is saved, so the host does not second-guess it with the saved
// settings. Every other kind is left to the Runtime.
inline PermissionAnswer answer_permission(int kind, std::wstring_view requesting_uri, std::wstring_view origin) {
  if (kind != kLoopbackNetworkPermission) return PermissionAnswer::runtime_default;
  return is_at_origin(requesting_uri, origin) ? PermissionAnswer::allow : PermissionAnswer::deny;
}

}  // namespace nuvra::win32
