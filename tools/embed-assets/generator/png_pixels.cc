/*
 * Decodes a PNG held in memory into plain RGBA bytes, throwing at the first thing it cannot
 * accept. decode_rgba_png walks the chunks, checks each checksum, takes the size from the header
 * and gathers the compressed data; inflate_all then unpacks exactly the number of bytes that size
 * calls for, and unfilter turns them into pixels. That order matters, because unfilter does no
 * bounds checks of its own and relies on the length inflate_all has enforced.
 */
#include "png_pixels.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace embed_assets {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
constexpr unsigned kBytesPerPixel = 4;

std::uint32_t read_u32(std::string_view bytes, size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("the PNG file is truncated");
  std::uint32_t value = 0;
  // Big-endian: the bytes 0, 0, 1, 2 give 258. The cast stops bytes of 128 and above from being
  // sign-extended where char is signed.
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string inflate_all(std::string_view compressed, size_t expected_size) {
  std::string out(expected_size, '\0');
  uLongf size = out.size();
  const int status = uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                                reinterpret_cast<const Bytef*>(compressed.data()), compressed.size());
  // Data that unpacks to more than expected fails in the status, less shows in the size: one row
  // of a 2 by 2 image gives 9 bytes where 18 are due.
  if (status != Z_OK || size != expected_size) throw std::runtime_error("the PNG image data is damaged");
  return out;
}

unsigned char paeth(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left);
  const int to_up = std::abs(estimate - up);
  const int to_up_left = std::abs(estimate - up_left);
  // On a tie left wins over up, and up over up_left; encoders rely on this order, so changing it
  // would corrupt pixels. With left 0, up 10 and up_left 0 the estimate is 10, and up is chosen.
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<unsigned char>(left);
  return static_cast<unsigned char>(to_up <= to_up_left ? up : up_left);
}

// Undoes the per-row filters in place (the five of the PNG standard).
std::vector<unsigned char> unfilter(std::string_view filtered, unsigned width, unsigned height) {
  const size_t stride = size_t{width} * kBytesPerPixel;
  std::vector<unsigned char> pixels(stride * height);
  for (size_t row = 0; row < height; ++row) {
    // Each filtered row is one byte longer than its pixels, for the filter number in front; hence
    // stride + 1 on the way in and stride on the way out.
    const auto filter = static_cast<unsigned char>(filtered[row * (stride + 1)]);
    const char* in = filtered.data() + row * (stride + 1) + 1;
    unsigned char* out = pixels.data() + row * stride;
    const unsigned char* above = row > 0 ? out - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      // Left means the same channel one pixel back, four bytes away. It and the row above are read
      // from the output, since prediction works on restored bytes; outside the image they count as
      // 0.
      const int left = i >= kBytesPerPixel ? out[i - kBytesPerPixel] : 0;
      const int up = above ? above[i] : 0;
      const int up_left = above && i >= kBytesPerPixel ? above[i - kBytesPerPixel] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          predicted = 0;
          break;
        case 1:
          predicted = left;
          break;
        case 2:
          predicted = up;
          break;
        case 3:
          // The sum is an int and does not wrap before halving: left 5 and up 50 predict 27, and a
          // stored 173 restores 200.
          predicted = (left + up) / 2;
          break;
        case 4:
          predicted = paeth(left, up, up_left);
          break;
        default:
          throw std::runtime_error("the PNG image uses an unknown row filter");
      }
      // The cast back wraps modulo 256, as the filters require: a stored 251 with a prediction of
      // 10 makes 261, kept as 5.
      out[i] = static_cast<unsigned char>(static_cast<unsigned char>(in[i]) + predicted);
    }
  }
  return pixels;
}

}  // namespace

RgbaImage decode_rgba_png(std::string_view png) {
  if (png.substr(0, kSignature.size()) != kSignature) throw std::runtime_error("not a PNG file");
  RgbaImage image;
  std::string image_data;
  bool seen_header = false;
  // The loop ends only at IEND or by an exception; a file that stops earlier makes read_u32 throw.
  for (size_t at = kSignature.size();;) {
    const std::uint32_t length = read_u32(png, at);
    // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. Comparing length
    // alone first keeps the sum from overflowing where size_t has 32 bits.
    if (length > png.size() || at + 12 + length > png.size()) throw std::runtime_error("the PNG file is truncated");
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, length);
    const auto expected_crc = read_u32(png, at + 8 + length);
    // The checksum covers type and data but not the length, so the second call continues from the
    // first. Chunks of other types are checked too, then skipped.
    const auto crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                           reinterpret_cast<const Bytef*>(data.data()), length);
    if (crc != expected_crc) throw std::runtime_error("the PNG file is damaged (checksum)");
    at += 12 + length;
    if (type == "IHDR") {
      if (length != 13) throw std::runtime_error("the PNG header is damaged");
      image.width = read_u32(data, 0);
      image.height = read_u32(data, 4);
      // Bit depth 8, colour type 6 (RGBA), standard compression and filters, no interlace.
      if (data.substr(8) != std::string_view("\x08\x06\x00\x00\x00", 5)) {
        throw std::runtime_error("the PNG image is not 8-bit RGBA without interlacing");
      }
      // The limit also bounds the memory: 4096 by 4096 needs 67,112,960 filtered bytes.
      if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
        throw std::runtime_error("the PNG image has an unusable size");
      }
      seen_header = true;
    } else if (type == "IDAT") {
      // The compressed stream may be split over several IDAT chunks at arbitrary points, so it is
      // joined before unpacking.
      image_data.append(data);
    } else if (type == "IEND") {
      break;
    }
  }
  if (!seen_header || image_data.empty()) throw std::runtime_error("the PNG file holds no image");
  // One filter byte a row is added: a 32 by 32 image gives (128 + 1) * 32 = 4128 bytes.
  const size_t filtered_size = (size_t{image.width} * kBytesPerPixel + 1) * image.height;
  image.pixels = unfilter(inflate_all(image_data, filtered_size), image.width, image.height);
  return image;
}

}  // namespace embed_assets
