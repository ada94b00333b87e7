/*
 * Runs one table-driven check of content_type_for over three groups of cases: content recognised
 * by its bytes under unrelated paths, content typed by its path, and text that starts like a
 * signature but must not be taken for one. Each case supplies a path, the content and the expected
 * type to the same test body, so covering a new format takes only a new row. Two helpers build the
 * samples whose deciding bytes lie too far into the file for a short literal.
 */
#include "core/hosting/content_type.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra {
namespace {

using namespace std::string_literals;

// One row of a table: the two arguments of content_type_for and the type it must return.
struct TypeCase {
  std::string path;
  // Owns its bytes, since some rows take them from a helper's temporary string. Rows with zero
  // bytes need the "s" suffix, or the text would end at the first zero. A hex escape also swallows
  // any hex digits that follow it, so an "f" or "A" straight after one is itself written as an
  // escape, as in \x66typ.
  std::string content;
  // A view is enough here because the rows fill it from string literals, which last for the whole
  // run.
  std::string_view expected;
};

// Names each case in test listings; paths are chosen so that names are unique.
void PrintTo(const TypeCase& c, std::ostream* out) { *out << "'" << c.path << "' as " << c.expected; }

// Holds no state of its own; it only gives the three groups a common suite to attach their rows
// to.
class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentTypeTest, Types) {
  const TypeCase& c = GetParam();
  // A failure prints the row through PrintTo, which shows the path and expected type instead of
  // raw binary content.
  EXPECT_EQ(content_type_for(c.path, c.content), c.expected);
}

// Builds the least that the executable signature looks at: "MZ" at the start, an offset at 0x3C
// and the "PE" mark at that offset. It is not a program that could be loaded.
std::string pe_image() {
  std::string image(0x80, '\0');
  image.replace(0, 2, "MZ");
  // Only the low byte of the little-endian offset is set; the three after it are already zero, so
  // it reads as 0x40. This value and the position in the next line must change together.
  image[0x3C] = 0x40;
  // The "s" suffix keeps both zero bytes, so four bytes replace four and the image stays 0x80
  // bytes long.
  image.replace(0x40, 4, "PE\0\0"s);
  return image;
}

// Builds a single 512-byte tar header block with just a file name and the format mark, and no
// checksum, as the signature does not look at one.
std::string tar_archive() {
  std::string archive(512, '\0');
  // A tar file begins with the name of its first member, so its opening bytes are ordinary text
  // and identify nothing.
  archive.replace(0, 8, "file.txt");
  // Writes "ustar" at 257 to 261 and a zero at 262, the byte the signature requires to be zero or
  // a space.
  archive.replace(257, 6, "ustar\0"s);
  return archive;
}

// clang-format off
// Binary content is known by its bytes whatever the path says.
INSTANTIATE_TEST_SUITE_P(
    Signatures, ContentTypeTest,
    ::testing::Values(
        TypeCase{"a.txt", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
        TypeCase{"a", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
        TypeCase{"a.html", "GIF89a\x01\0\x01\0"s, "image/gif"},
        TypeCase{"a", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
        TypeCase{"a", "\0\0\0\x1C\x66typavif\0\0\0\0"s, "image/avif"},
        TypeCase{"a", "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0"s, "image/bmp"},
        TypeCase{"a.js", "\0\0\1\0\1\0\x10\x10"s, "image/vnd.microsoft.icon"},
        TypeCase{"a", "II*\0\x08\0\0\0"s, "image/tiff"},
        TypeCase{"a", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
        TypeCase{"frame", "\xFF\xFB\x90\x64"s, "audio/mpeg"},
        TypeCase{"a", "\xFF\xF1\x50\x80"s, "audio/aac"},
        TypeCase{"a", "OggS\0\x02"s, "audio/ogg"},
        TypeCase{"a", "fLaC\0\0\0\x22"s, "audio/flac"},
        TypeCase{"a", "RIFF\x24\0\0\0WAVEfmt "s, "audio/wav"},
        TypeCase{"a", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
        TypeCase{"a", "\0\0\0\x20\x66typM4A \0\0\0\0"s, "audio/mp4"},
        TypeCase{"a", "\0\0\0\x20\x66typisom\0\0\x02\0"s, "video/mp4"},
        TypeCase{"a", "\0\0\0\x14\x66typqt  \0\0\0\0"s, "video/quicktime"},
        TypeCase{"a", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"s, "video/webm"},
        TypeCase{"a", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska"s, "video/x-matroska"},
        TypeCase{"a", "RIFF\x24\0\0\0\x41VI LIST"s, "video/x-msvideo"},
        TypeCase{"a", "wOFF\0\1\0\0\0\0\x10\0"s, "font/woff"},
        TypeCase{"a", "wOF2OTTO\0\0\x10\0"s, "font/woff2"},
        TypeCase{"a.css", "\0\1\0\0\0\x0C\0\x80"s, "font/ttf"},
        TypeCase{"a", "OTTO\0\x0B\0\x80"s, "font/otf"},
        TypeCase{"a", "PK\3\4\x14\0\0\0"s, "application/zip"},
        TypeCase{"a", "\x1F\x8B\x08\0\0\0\0\0"s, "application/gzip"},
        TypeCase{"a", "BZh91AY&SY"s, "application/x-bzip2"},
        TypeCase{"a", "\xFD\x37zXZ\0\0\x04"s, "application/x-xz"},
        TypeCase{"a", "\x28\xB5\x2F\xFD\x24"s, "application/zstd"},
        TypeCase{"a", tar_archive(), "application/x-tar"},
        TypeCase{"a", "%PDF-1.7\n"s, "application/pdf"},
        TypeCase{"a", "\x7F\x45LF\x02\x01\x01\0"s, "application/x-executable"},
        TypeCase{"a", pe_image(), "application/vnd.microsoft.portable-executable"},
        TypeCase{"a", "\xCF\xFA\xED\xFE\x07\0\0\x01"s, "application/x-mach-binary"},
        TypeCase{"a", "\0asm\x01\0\0\0"s, "application/wasm"}));

// Text, and binary content under an ".svg" path, are typed by the path.
INSTANTIATE_TEST_SUITE_P(
    Suffixes, ContentTypeTest,
    ::testing::Values(
        TypeCase{"index.html", "<!doctype html>", "text/html"},
        TypeCase{"assets/index-DdNH4J3V.js", "import{a}from'./b.js';", "text/javascript"},
        TypeCase{"lib.mjs", "export {}", "text/javascript"},
        TypeCase{"assets/index-IAVDvLFM.css", ":root{--bg:#fff}", "text/css"},
        TypeCase{"a.less", "@a: 1;", "text/css"},
        TypeCase{"a.sass", "$a: 1", "text/css"},
        TypeCase{"a.styl", "a\n  b c", "text/css"},
        TypeCase{"a.csv", "a,b\n1,2", "text/csv"},
        TypeCase{"data.bin", "plain bytes", "application/octet-stream"},
        TypeCase{"favicon.ico", "not really an icon", "image/vnd.microsoft.icon"},
        TypeCase{"a.json", "{}", "application/json"},
        TypeCase{"a.jsonld", "{}", "application/ld+json"},
        TypeCase{"clip.mp4", "", "video/mp4"},
        TypeCase{"a.rtf", "{\\rtf1\\ansi}", "application/rtf"},
        TypeCase{"logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
        TypeCase{"png-bytes.svg", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/svg+xml"},
        TypeCase{"notes.txt", "hello", "text/plain"},
        TypeCase{"settings", "<!doctype html>", "text/html"},
        TypeCase{"js", "", "text/javascript"},
        TypeCase{"archive.tar.gz", "text after all", "text/html"},
        TypeCase{"a.PNG", "text", "text/html"},
        TypeCase{"dir.d/file", "text", "text/html"},
        TypeCase{"", "", "text/html"}));

// Text that begins like a signature's letters, or with a byte-order mark,
// still falls through to the path.
INSTANTIATE_TEST_SUITE_P(
    TextLookalikes, ContentTypeTest,
    ::testing::Values(
        TypeCase{"bmw.txt", "BMW owners club", "text/plain"},
        TypeCase{"mz.txt", "MZ is a short text", "text/plain"},
        TypeCase{"id3.txt", "ID3 tags explained", "text/plain"},
        TypeCase{"otto.txt", "OTTO went home", "text/plain"},
        TypeCase{"woff.txt", "wOFF wOFF", "text/plain"},
        TypeCase{"flac.txt", "fLaC is a codec", "text/plain"},
        TypeCase{"riff.txt", "RIFF raff", "text/plain"},
        TypeCase{"utf8-bom.txt", "\xEF\xBB\xBFutf-8 with a mark"s, "text/plain"},
        TypeCase{"utf16le-bom.txt", "\xFF\xFEu\0t\0f\0"s, "text/plain"},
        TypeCase{"utf16be-bom.txt", "\xFE\xFF\0u\0t\0f"s, "text/plain"}));
// clang-format on

}  // namespace
}  // namespace nuvra
