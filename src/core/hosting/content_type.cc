/*
 * Chooses a MIME type in two stages. The content is first tried against an ordered table of byte
 * signatures, where the first match wins; if none matches, or the path ends in ".svg", the text
 * after the path's last dot is looked up in a suffix table, with text/html as the last resort. The
 * small readers at the top check bounds themselves, so the signature tests can be run on content
 * of any length, including none. Nothing here keeps state, and the results are views of string
 * literals, so they outlive both arguments.
 */
#include "core/hosting/content_type.h"

#include <cstdint>
#include <utility>

namespace nuvra {
namespace {

using namespace std::string_view_literals;

// True if `magic` stands at `offset`; content too short to hold it gives false. A magic with a
// zero byte must be passed as an "sv" literal, because a plain literal turned into a string_view
// ends at its first zero.
bool has_at(std::string_view content, std::size_t offset, std::string_view magic) {
  return content.size() >= offset + magic.size() && content.substr(offset, magic.size()) == magic;
}

// Gives 0 past the end, so a caller that must tell a missing byte from a stored zero has to check
// the size. The cast matters where char is signed: 0xFF would otherwise compare as -1.
std::uint8_t byte_at(std::string_view content, std::size_t offset) {
  return offset < content.size() ? static_cast<std::uint8_t>(content[offset]) : 0;
}

std::uint32_t little_endian_u32_at(std::string_view content, std::size_t offset) {
  // The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted by
  // 24 does not fit a signed int. Bytes 40 00 00 00 give 0x40.
  return byte_at(content, offset) | byte_at(content, offset + 1) << 8 | byte_at(content, offset + 2) << 16 |
         static_cast<std::uint32_t>(byte_at(content, offset + 3)) << 24;
}

bool is_riff(std::string_view content, std::string_view form) {
  // The four bytes between "RIFF" and the form name hold the chunk size, which varies from file to
  // file and is not compared.
  return has_at(content, 0, "RIFF") && has_at(content, 8, form);
}

// The major brand of an ISO base media file (MP4, QuickTime, AVIF...), or "".
std::string_view iso_media_brand(std::string_view content) {
  // The size check makes sure that all four brand bytes at offsets 8 to 11 are there; a cut-off
  // header counts as no brand.
  return has_at(content, 4, "ftyp") && content.size() >= 12 ? content.substr(8, 4) : ""sv;
}

bool is_iso_media(std::string_view content, std::initializer_list<std::string_view> brands) {
  std::string_view brand = iso_media_brand(content);
  for (std::string_view candidate : brands) {
    // Brands are compared as exactly four characters, so shorter names are listed with their
    // padding spaces, as in "qt  ".
    if (brand == candidate) return true;
  }
  return false;
}

bool is_matroska(std::string_view content) { return has_at(content, 0, "\x1A\x45\xDF\xA3"); }

bool is_webm(std::string_view content) {
  // WebM is Matroska with its own document type name, so the name is searched for near the start
  // instead of parsing the header. substr shortens the range for content under 64 bytes.
  return is_matroska(content) && content.substr(0, 64).find("webm") != std::string_view::npos;
}

// Web fonts name the font format they wrap right after their own tag.
bool is_web_font(std::string_view content, std::string_view tag) {
  // Checking the wrapped format as well keeps text such as "wOFF wOFF" out: its bytes 4 to 7 are "
  // wOF".
  return has_at(content, 0, tag) &&
         (has_at(content, 4, "\0\1\0\0"sv) || has_at(content, 4, "OTTO") || has_at(content, 4, "true"));
}

// Signatures that begin with printable letters check a further binary field,
// so that text which happens to start with those letters is not taken for them.
struct Signature {
  std::string_view type;
  // A plain function pointer, so a table entry may be a named function or a lambda that captures
  // nothing.
  bool (*matches)(std::string_view content);
};

// clang-format off
const Signature kSignatures[] = {
    // Images
    {"image/png", [](std::string_view c) { return has_at(c, 0, "\x89PNG\r\n\x1A\n"); }},
    {"image/jpeg", [](std::string_view c) { return has_at(c, 0, "\xFF\xD8\xFF"); }},
    {"image/gif", [](std::string_view c) { return has_at(c, 0, "GIF87a") || has_at(c, 0, "GIF89a"); }},
    {"image/webp", [](std::string_view c) { return is_riff(c, "WEBP"); }},
    {"image/avif", [](std::string_view c) { return is_iso_media(c, {"avif", "avis"}); }},
    {"image/heic", [](std::string_view c) { return is_iso_media(c, {"heic", "heix"}); }},
    {"image/bmp", [](std::string_view c) { return has_at(c, 0, "BM") && has_at(c, 6, "\0\0\0\0"sv); }},
    {"image/vnd.microsoft.icon", [](std::string_view c) { return has_at(c, 0, "\0\0\1\0"sv); }},
    {"image/tiff", [](std::string_view c) { return has_at(c, 0, "II*\0"sv) || has_at(c, 0, "MM\0*"sv); }},
    // Audio
    {"audio/mpeg",
     [](std::string_view c) {
       std::uint8_t b1 = byte_at(c, 1);
       // The byte after "ID3" is the tag's major version, 2 to 4. In the text "ID3 tags" it is a
       // space, 32, and the test fails.
       bool id3_tag = has_at(c, 0, "ID3") && byte_at(c, 3) >= 2 && byte_at(c, 3) <= 4;
       // Frame sync of an MPEG layer III frame (reserved version excluded).
       bool frame = byte_at(c, 0) == 0xFF && (b1 & 0xE6) == 0xE2 && (b1 & 0x18) != 0x08;
       // For bytes FF FB, FB & E6 is E2 and FB & 18 is 18, so the frame is accepted. FF F1 gives
       // E0 and is left to the AAC entry, while the byte-order mark FF FE gives E6 and matches
       // neither.
       return id3_tag || frame;
     }},
    {"audio/aac", [](std::string_view c) { return byte_at(c, 0) == 0xFF && (byte_at(c, 1) & 0xF6) == 0xF0; }},
    {"audio/ogg", [](std::string_view c) { return has_at(c, 0, "OggS\0"sv); }},
    {"audio/flac", [](std::string_view c) { return has_at(c, 0, "fLaC") && (byte_at(c, 4) & 0x7F) == 0; }},
    {"audio/wav", [](std::string_view c) { return is_riff(c, "WAVE"); }},
    {"audio/midi", [](std::string_view c) { return has_at(c, 0, "MThd\0\0\0\x06"sv); }},
    {"audio/mp4", [](std::string_view c) { return is_iso_media(c, {"M4A ", "M4B "}); }},
    // Video
    {"video/quicktime", [](std::string_view c) { return is_iso_media(c, {"qt  "}); }},
    {"video/3gpp", [](std::string_view c) { return is_iso_media(c, {"3gp4", "3gp5", "3gp6"}); }},
    {"video/mp4", [](std::string_view c) { return !iso_media_brand(c).empty(); }},
    {"video/webm", is_webm},
    {"video/x-matroska", is_matroska},
    {"video/x-msvideo", [](std::string_view c) { return is_riff(c, "AVI "); }},
    {"video/x-flv", [](std::string_view c) { return has_at(c, 0, "FLV\x01"); }},
    {"video/mpeg", [](std::string_view c) { return has_at(c, 0, "\0\0\1\xBA"sv) || has_at(c, 0, "\0\0\1\xB3"sv); }},
    // Fonts
    {"font/woff", [](std::string_view c) { return is_web_font(c, "wOFF"); }},
    {"font/woff2", [](std::string_view c) { return is_web_font(c, "wOF2"); }},
    {"font/ttf", [](std::string_view c) { return has_at(c, 0, "\0\1\0\0\0"sv); }},
    {"font/otf", [](std::string_view c) { return has_at(c, 0, "OTTO\0"sv); }},
    {"font/collection", [](std::string_view c) { return has_at(c, 0, "ttcf\0"sv); }},
    // Archives
    {"application/zip", [](std::string_view c) { return has_at(c, 0, "PK\3\4") || has_at(c, 0, "PK\5\6"); }},
    {"application/gzip", [](std::string_view c) { return has_at(c, 0, "\x1F\x8B\x08"); }},
    {"application/x-bzip2", [](std::string_view c) { return has_at(c, 0, "BZh") && has_at(c, 4, "1AY&SY"); }},
    {"application/x-xz", [](std::string_view c) { return has_at(c, 0, "\xFD\x37zXZ\0"sv); }},
    {"application/x-7z-compressed", [](std::string_view c) { return has_at(c, 0, "7z\xBC\xAF\x27\x1C"); }},
    {"application/zstd", [](std::string_view c) { return has_at(c, 0, "\x28\xB5\x2F\xFD"); }},
    {"application/vnd.rar", [](std::string_view c) { return has_at(c, 0, "Rar!\x1A\x07"); }},
    {"application/x-tar",
     [](std::string_view c) { return has_at(c, 257, "ustar") && (byte_at(c, 262) == 0 || byte_at(c, 262) == ' '); }},
    // Documents and data
    {"application/pdf", [](std::string_view c) { return has_at(c, 0, "%PDF-"); }},
    {"application/vnd.sqlite3", [](std::string_view c) { return has_at(c, 0, "SQLite format 3\0"sv); }},
    // Executables
    {"application/x-executable", [](std::string_view c) { return has_at(c, 0, "\x7F\x45LF"); }},
    {"application/vnd.microsoft.portable-executable",
     [](std::string_view c) { return has_at(c, 0, "MZ") && has_at(c, little_endian_u32_at(c, 0x3C), "PE\0\0"sv); }},
    {"application/x-mach-binary",
     [](std::string_view c) {
       // Two magic numbers, each accepted in both byte orders.
       return has_at(c, 0, "\xFE\xED\xFA\xCE") || has_at(c, 0, "\xFE\xED\xFA\xCF") ||
              has_at(c, 0, "\xCE\xFA\xED\xFE") || has_at(c, 0, "\xCF\xFA\xED\xFE");
     }},
    {"application/wasm", [](std::string_view c) { return has_at(c, 0, "\0asm"sv); }},
};
// clang-format on

const std::pair<std::string_view, std::string_view> kSuffixTypes[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

}  // namespace

std::string_view content_type_for(std::string_view requested_path, std::string_view content) {
  // SVG is text, so its path decides alone; even PNG bytes under such a path are typed as SVG.
  if (!requested_path.ends_with(".svg")) {
    // Table order matters: the specific ISO brands must come before video/mp4, which takes any
    // brand, and WebM before Matroska, whose test also accepts WebM content.
    for (const Signature& signature : kSignatures) {
      if (signature.matches(content)) return signature.type;
    }
  }
  std::size_t dot = requested_path.rfind('.');
  // Without a dot the whole path is the suffix, so "js" is JavaScript. Directories are not split
  // off: "dir.d/file" gives "d/file", which matches nothing.
  std::string_view suffix = dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1);
  for (const auto& [known_suffix, type] : kSuffixTypes) {
    // The comparison is exact and case-sensitive, so "a.PNG" holding text falls through to
    // text/html.
    if (suffix == known_suffix) return type;
  }
  return "text/html";
}

}  // namespace nuvra
