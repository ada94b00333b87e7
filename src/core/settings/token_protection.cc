#include "core/settings/token_protection.h"

namespace nuvra {

bool TokenProtection::is_protected(std::string_view value) {
  return value.starts_with(kProtectedTokenPrefix);
}

std::optional<std::string> TokenProtection::for_file(const std::string& value, std::string& error) {
  if (value.empty() || is_protected(value)) return value;
  std::lock_guard lock(mutex_);
  if (!known_form_.empty() && value == known_token_) return known_form_;
  const Protection protection = protector_.protect(value);
  if (!protection.ok()) {
    error = "Could not protect the extension token: " + protection.reason();
    return std::nullopt;
  }
  known_token_ = value;
  known_form_ = std::string(kProtectedTokenPrefix) + protection.value();
  return known_form_;
}

std::string TokenProtection::reveal(const std::string& value) {
  if (!is_protected(value)) return value;
  std::lock_guard lock(mutex_);
  if (value == known_form_) return known_token_;
  const std::string_view sealed = std::string_view(value).substr(kProtectedTokenPrefix.size());
  std::optional<std::string> token = protector_.unprotect(sealed);
  // A form that cannot be unprotected is not remembered: the keyring may
  // only have been locked or busy this time.
  if (!token) return {};
  known_token_ = *token;
  known_form_ = value;
  return known_token_;
}

void TokenProtection::discard(const std::string& form) {
  if (!is_protected(form)) return;
  std::lock_guard lock(mutex_);
  if (form == known_form_) {
    known_form_.clear();
    known_token_.clear();
  }
  protector_.discard(std::string_view(form).substr(kProtectedTokenPrefix.size()));
}

}  // namespace nuvra
