/*
 * Joins fixed markup with the escaped title and body; only the template name depends on the
 * Windows version.
 */
#include "platform/win32/toast_document.h"

#include "core/notification/xml_escape.h"

namespace nuvra {

namespace {

// The first major version that knows the adaptive template.
constexpr unsigned kFirstAdaptiveTemplateVersion = 7;

}  // namespace

std::string toast_document(std::string_view title, std::string_view body, unsigned windows_major_version) {
  // Version 10 gives "ToastGeneric" and 6 gives "ToastText04"; 0, which windows_major_version
  // answers when it cannot read the version, also falls to the legacy name.
  const std::string_view toast_template =
      windows_major_version >= kFirstAdaptiveTemplateVersion ? "ToastGeneric" : "ToastText04";
  std::string document = "<toast duration=\"short\"><visual><binding template=\"";
  document += toast_template;
  document += "\"><text id=\"1\">";
  document += escape_xml(title);
  document += "</text><text id=\"2\"></text><text id=\"3\">";
  document += escape_xml(body);
  document += "</text></binding></visual><audio silent=\"true\"/></toast>";
  return document;
}

}  // namespace nuvra
