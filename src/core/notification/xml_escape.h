// Escaping of text placed into XML documents and notification markup.
#pragma once

#include <string>
#include <string_view>

namespace nuvra {

enum class QuoteEscaping {
  // Quotation marks and apostrophes become &quot; and &apos; too, so the text
  // is safe inside attribute values as well as element content.
  kEscape,
  // Only & < > are replaced: for markup readers that know no other entities.
  kKeep,
};

// `text` with & < > (and, by default, " ') replaced by their entities, so
// that an XML reader gives back exactly `text`.
std::string escape_xml(std::string_view text, QuoteEscaping quotes = QuoteEscaping::kEscape);

}  // namespace nuvra
