// The extension token as the settings file holds it: a plain token is
// replaced by a protected form before it is written, and a protected form is
// turned back into the token when it is read.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/settings/secret_protector.h"

namespace nuvra {

// The settings key whose value is kept in protected form.
inline constexpr std::string_view kTokenKey = "extensionToken";

// A protected form is this prefix followed by the platform's sealed value, so
// that it can be told apart from a plain token of an older file.
inline constexpr std::string_view kProtectedTokenPrefix = "nuvra-protected:";

// Shared by every store of the process. Remembers the last token and its
// form, so the platform's secret store is asked once per token rather than
// at every save and read.
class TokenProtection {
 public:
  explicit TokenProtection(SecretProtector& protector) : protector_(protector) {}

  static bool is_protected(std::string_view value);

  // The value to write to the file for `value` taken from the store: a plain
  // non-empty token becomes its protected form; the empty token and a
  // protected form stay as they are. On failure answers nothing and sets
  // `error` to a text for the page.
  std::optional<std::string> for_file(const std::string& value, std::string& error);

  // The token a stored value stands for: a protected form is unprotected (the
  // empty text when that is impossible); anything else is answered as it is.
  std::string reveal(const std::string& value);

  // Forgets a protected form the file no longer holds, and removes what it
  // refers to from the platform's secret store.
  void discard(const std::string& form);

 private:
  SecretProtector& protector_;
  // Held across the platform call too: two saves of one new token must not
  // leave two keyring items behind.
  std::mutex mutex_;
  std::string known_token_;
  std::string known_form_;
};

}  // namespace nuvra
