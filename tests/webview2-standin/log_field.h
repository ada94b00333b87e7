// How the stand-ins write one field of a log record: a record is one line of
// tab-separated fields, so tabs, line ends and backslashes are escaped.
#pragma once

#include <string>
#include <string_view>

namespace nuvra::standin {

inline std::string log_field(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '\t')
      escaped += "\\t";
    else if (c == '\n')
      escaped += "\\n";
    else if (c == '\r')
      escaped += "\\r";
    else
      escaped += c;
  }
  return escaped;
}

}  // namespace nuvra::standin
