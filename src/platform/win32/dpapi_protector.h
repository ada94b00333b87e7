// The token sealed with Windows' per-user data protection (DPAPI): only the
// same user on the same machine can open it. The sealed value is the
// protected blob in base64, kept in the settings file itself.
#pragma once

#include "core/settings/secret_protector.h"

namespace nuvra {

class DpapiProtector final : public SecretProtector {
 public:
  Protection protect(std::string_view secret) override;
  std::optional<std::string> unprotect(std::string_view sealed) override;
  // The blob lives in the file only; nothing else to remove.
  void discard(std::string_view) override {}
};

}  // namespace nuvra
