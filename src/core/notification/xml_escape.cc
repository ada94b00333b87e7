/*
 * Builds the escaped copy in a single pass over the input, so an ampersand it writes is never
 * escaped again, and the bytes of multi-byte UTF-8 characters match no case and pass through
 * unchanged.
 */
#include "core/notification/xml_escape.h"

namespace nuvra {

std::string escape_xml(std::string_view text, QuoteEscaping quotes) {
  const bool escape_quotes = quotes == QuoteEscaping::kEscape;
  std::string escaped;
  // A lower bound: replacements only make the text longer.
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += escape_quotes ? "&quot;" : "\"";
        break;
      case '\'':
        escaped += escape_quotes ? "&apos;" : "'";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace nuvra
