// Protection of a secret for the current user by the platform (a keyring, or
// the system's per-user data protection), so that it never lies in a file in
// plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvra {

// What protecting a secret gave: the sealed value, or why it failed.
class Protection {
 public:
  static Protection sealed(std::string value) { return Protection(std::move(value), {}, true); }
  static Protection failed(std::string reason) { return Protection({}, std::move(reason), false); }

  bool ok() const { return ok_; }
  // The sealed value; never contains the secret's characters.
  const std::string& value() const { return value_; }
  const std::string& reason() const { return reason_; }

 private:
  Protection(std::string value, std::string reason, bool ok)
      : value_(std::move(value)), reason_(std::move(reason)), ok_(ok) {}
  std::string value_;
  std::string reason_;
  bool ok_;
};

// Calls may block on the platform's secret store, never longer than the
// implementation's time-out; they are made on background threads only.
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;

  // Seals a non-empty `secret` for the current user. The failure reason is a
  // short lower-case phrase, e.g. "no keyring is running".
  virtual Protection protect(std::string_view secret) = 0;

  // The secret behind `sealed`, or nothing when it cannot be recovered: sealed
  // by another user or on another machine, removed meanwhile, or no keyring.
  virtual std::optional<std::string> unprotect(std::string_view sealed) = 0;

  // Removes what `sealed` refers to, when the platform keeps anything; a
  // value that is already gone or unknown is fine.
  virtual void discard(std::string_view sealed) = 0;
};

}  // namespace nuvra
