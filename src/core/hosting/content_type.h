// The Content-Type of a served asset.
#pragma once

#include <string_view>

namespace nuvra {

// Content type for `content` answered to `requested_path` (the decoded path
// as requested, without its leading "/"; "index.html" for the root).
//
// Unless the path ends in ".svg", binary content is recognised by its leading
// bytes (images, audio, video, fonts, archives, PDF, executables). Text never
// matches a signature and is typed by the path's last "."-separated part:
// bin, css/less/sass/styl, csv, html, ico, js/mjs, json, jsonld, mp4, rtf,
// svg and txt have their usual types; anything else is text/html.
std::string_view content_type_for(std::string_view requested_path, std::string_view content);

}  // namespace nuvra
