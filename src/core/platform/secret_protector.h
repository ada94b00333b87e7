// Protection of a secret for the current user by the platform (a keyring, or
// the system's per-user data protection), so that it never lies in a file in
// plain text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // Seals a non-empty `secret` for the current user. Each call answers a
  // sealed value of its own, even for the same secret, and a platform that
  // keeps items keeps a new one, never changing an earlier one: a sealed
  // value leads to the secret sealed with it or to nothing, however two
  // processes sharing the file interleave. It never contains the secret's
  // characters. A failure's text is a short lower-case phrase, e.g.
  // "no keyring is running".
  virtual Result<std::string> protect(std::string_view secret, std::string_view owner) = 0;

  // The secret behind `sealed`, or why there is none (see `Unprotected`).
  // A keyring that is locked is asked to unlock, which may show its prompt.
  virtual Unprotected unprotect(std::string_view sealed, std::string_view owner) = 0;

  // Removes what `sealed` refers to, when the platform keeps anything and the
  // owner's file, which now holds `kept` (empty for no sealed value), no
  // longer refers to it; a value that is already gone or unknown is fine.
  virtual void discard(std::string_view sealed, std::string_view owner, std::string_view kept) = 0;

  // Removes what was kept for `owner`'s file that none of the sealed values
  // in `kept` refers to and that was made more than `older_than` ago: left by
  // a process killed between its steps, or by a protection that was answered
  // after its caller had stopped waiting. Younger ones may belong to another
  // process that has not written the file yet. Never asks to unlock, and
  // leaves alone what it cannot tell apart. Platforms that keep nothing have
  // nothing to do.
  virtual void sweep(std::string_view /*owner*/, const std::vector<std::string>& /*kept*/,
                     std::chrono::seconds /*older_than*/) {}

  // What the user can do when protection fails, as a sentence for the page;
  // empty when there is nothing to suggest.
  virtual std::string advice() const { return {}; }

  // Called once when the program ends, from another thread: a call that is
  // still waiting returns at once as failed (without withdrawing the request
  // from the platform), and later calls fail at once.
  virtual void stop_waiting() {}
};

}  // namespace nuvra
