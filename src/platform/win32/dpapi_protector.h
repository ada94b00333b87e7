// The token sealed with Windows' per-user data protection (DPAPI): only the
// same user on the same machine can open it. The sealed value is the
// protected blob in base64, kept in the settings file itself.
#pragma once

#include "core/platform/secret_protector.h"

namespace nuvra {

class DpapiProtector final : public SecretProtector {
 public:
  // The blob is the whole of the protection: the owner makes no difference.
  Result<std::string> protect(std::string_view secret, std::string_view owner) override;
  Unprotected unprotect(std::string_view sealed, std::string_view owner) override;
  // The blob lives in the file only; nothing else to remove.
  void discard(std::string_view, std::string_view, std::string_view) override {}
};

}  // namespace nuvra
