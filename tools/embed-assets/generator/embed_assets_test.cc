#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "png_pixels.h"
#include "script_hash.h"

namespace embed_assets {
namespace {

std::string hex(const std::array<unsigned char, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : digest) (out += kDigits[byte >> 4]) += kDigits[byte & 15];
  return out;
}

TEST(ScriptHash, MatchesTheStandardDigests) {
  const struct {
    std::string input, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Padding spills into a second block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << c.input.size() << " bytes";
}

TEST(ScriptHash, Base64PadsEachShortGroup) {
  const struct {
    std::string input, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe\xfd\xfc", "//79/A=="}};
  for (const auto& c : cases) EXPECT_EQ(base64(c.input), c.encoded);
}

TEST(ScriptHash, NamesThePolicySource) {
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  auto put_u32 = [&out](uLong value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(value >> shift);
  };
  put_u32(data.size());
  out.append(type).append(data);
  put_u32(crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), type.size()),
                reinterpret_cast<const Bytef*>(data.data()), data.size()));
  return out;
}

// A 2 by 2 PNG whose rows are given already filtered (filter byte first).
std::string png_of_rows(const std::vector<std::vector<unsigned char>>& rows, char colour_type = 6) {
  std::string raw;
  for (const auto& row : rows) raw.append(row.begin(), row.end());
  std::string compressed(compressBound(raw.size()), '\0');
  uLongf size = compressed.size();
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  compressed.resize(size);
  const std::string header = std::string("\0\0\0\2\0\0\0\2\x08", 9) + colour_type + std::string(3, '\0');
  return std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) + chunk("IDAT", compressed) + chunk("IEND", "");
}

// The image every case below encodes: A B on top, C D below.
const std::vector<unsigned char> kExpected = {10, 20, 30, 40, 50,  60,  70,  80,    // A B
                                              5,  15, 25, 35, 200, 210, 220, 230};  // C D

TEST(PngPixels, UndoesEachRowFilter) {
  const struct {
    const char* name;
    std::vector<unsigned char> top, bottom;
  } cases[] = {
      {"none", {0, 10, 20, 30, 40, 50, 60, 70, 80}, {0, 5, 15, 25, 35, 200, 210, 220, 230}},
      {"sub", {1, 10, 20, 30, 40, 40, 40, 40, 40}, {1, 5, 15, 25, 35, 195, 195, 195, 195}},
      // C lies below A: the stored difference wraps around at 256.
      {"up", {2, 10, 20, 30, 40, 50, 60, 70, 80}, {2, 251, 251, 251, 251, 150, 150, 150, 150}},
      // Average of left and above, rounded down: A/2 for C, (C+B)/2 for D.
      {"average", {3, 10, 20, 30, 40, 45, 50, 55, 60}, {3, 0, 5, 10, 15, 173, 173, 173, 173}},
      // Paeth predicts from the left on the top row, from above for C and D.
      {"paeth", {4, 10, 20, 30, 40, 40, 40, 40, 40}, {4, 251, 251, 251, 251, 150, 150, 150, 150}},
  };
  for (const auto& c : cases) {
    const RgbaImage image = decode_rgba_png(png_of_rows({c.top, c.bottom}));
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.pixels, kExpected) << c.name;
  }
}

TEST(PngPixels, RefusesWhatItCannotReadFaithfully) {
  const std::vector<unsigned char> row = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::string damaged = png_of_rows({row, row});
  damaged[damaged.size() - 20] ^= 1;  // inside the image data: the checksum no longer matches
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"not a PNG", "GIF89a"},
      {"truncated", png_of_rows({row, row}).substr(0, 40)},
      {"damaged", damaged},
      {"RGB without alpha", png_of_rows({row, row}, 2)},
      {"unknown filter", png_of_rows({{5, 1, 2, 3, 4, 5, 6, 7, 8}, row})},
      {"rows missing", png_of_rows({row})},
  };
  for (const auto& c : cases) EXPECT_THROW(decode_rgba_png(c.file), std::runtime_error) << c.name;
}

TEST(PngPixels, ReadsTheWindowIconAsTheDesktopToolkitDoes) {
  std::ifstream in(NUVRA_ICON_PNG, std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  const RgbaImage icon = decode_rgba_png(file);
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // Digest of the pixels gdk-pixbuf decoded from the same file.
  EXPECT_EQ(hex(sha256({reinterpret_cast<const char*>(icon.pixels.data()), icon.pixels.size()})),
            "164feef5ded5a04fbd665125fb5c5f0f961613cffe23f7a34790ed9c8c60693b");
}

}  // namespace
}  // namespace embed_assets
