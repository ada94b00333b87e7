// Protection of a secret for the current user by the platform (a keyring, or
// the system's per-user data protection), so that it never lies in a file in
// plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace nuvra {

// What unprotecting a sealed value answers.
struct Unprotected {
  // The secret, when it could be recovered.
  std::optional<std::string> secret;
  // When it could not: whether only the secret store stands in the way for
  // now (locked, its unlock prompt dismissed, not answering, not running),
  // rather than the value being one that can never be recovered here
  // (sealed by another user or on another machine, removed meanwhile).
  bool unavailable_now = false;
};

// Contract: one background thread only (`stop_waiting` aside); calls may
// block on the platform's secret store (a keyring can wait for the user at its
// unlock prompt), and nobody waits for them on a thread that must stay
// responsive; failures are the answers below, never thrown.
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;

  // Every call names the settings file the secret belongs to, as its `owner`
  // (the file's resolved path).

  // Seals a non-empty `secret` for the current user into a value the
  // settings file holds by itself: nothing outside the file refers to it, so
  // the file alone says which secret it holds, however two processes sharing
  // it interleave. Each call answers a sealed value of its own, even for the
  // same secret, and it never contains the secret's characters. A failure's
  // text is a short lower-case phrase, e.g. "no keyring is running".
  virtual Result<std::string> protect(std::string_view secret, std::string_view owner) = 0;

  // The secret behind `sealed`, or why there is none (see `Unprotected`).
  // A keyring that is locked is asked to unlock, which may show its prompt.
  virtual Unprotected unprotect(std::string_view sealed, std::string_view owner) = 0;

  // Removes what an `outdated` value refers to outside the file, once the
  // owner's file, which now holds `kept` (empty for no sealed value), no
  // longer refers to it; a value that is already gone or unknown is fine.
  virtual void discard(std::string_view /*sealed*/, std::string_view /*owner*/, std::string_view /*kept*/) {}

  // Whether `sealed` is in an earlier version's form: it still reads, and the
  // next write of the file seals its secret anew and then discards it.
  virtual bool outdated(std::string_view /*sealed*/) const { return false; }

  // What the user can do when protection fails, as a sentence for the page;
  // empty when there is nothing to suggest.
  virtual std::string advice() const { return {}; }

  // Called once when the program ends, from another thread: a call that is
  // still waiting returns at once as failed (without withdrawing the request
  // from the platform), and later calls fail at once.
  virtual void stop_waiting() {}
};

}  // namespace nuvra
