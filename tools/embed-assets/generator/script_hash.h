// The content security policy source that admits one inline script by its
// digest: "'sha256-" + base64 of the script's SHA-256 digest + "'".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace embed_assets {

std::array<unsigned char, 32> sha256(std::string_view data);

std::string base64(std::string_view bytes);

std::string script_hash_source(std::string_view script);

}  // namespace embed_assets
