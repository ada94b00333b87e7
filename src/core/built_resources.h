// Resources the build generates into the program beside the asset table.
#pragma once

#include <array>
#include <string_view>

namespace nuvra {

// The policy source admitting the one inline script the host trusts on every
// page: "'sha256-" + base64 digest + "'".
std::string_view built_global_script_hash();

// The main window's icon: 32 by 32 pixels, 8-bit RGBA, rows top to bottom.
const std::array<unsigned char, 32 * 32 * 4>& built_window_icon_rgba();

}  // namespace nuvra
