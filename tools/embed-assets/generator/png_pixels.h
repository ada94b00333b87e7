// Reads the pixels of the window icon's PNG file: 8-bit RGBA, not interlaced,
// which is what the icon set is made as. Anything else is refused rather than
// converted, so a changed icon cannot silently come out wrong.
#pragma once

#include <string_view>
#include <vector>

namespace embed_assets {

struct RgbaImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> pixels;  // rows top to bottom, 4 bytes a pixel
};

// Throws std::runtime_error naming what is wrong with `png`.
RgbaImage decode_rgba_png(std::string_view png);

}  // namespace embed_assets
