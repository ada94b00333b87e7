// The extension token as the settings file holds it: a plain token is
// replaced by a protected form before it is written, and a protected form is
// turned back into the token when it is read.
//
// The platform's secret store may keep a call waiting for a long time (a
// keyring at its unlock prompt, a hung keyring daemon). So every call to it
// runs on a lane of its own, nobody waits for one while holding anything, and
// what the store needs answers from memory: the token and its protected form
// are remembered once known.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/executor.h"
#include "core/platform/secret_protector.h"
#include "core/platform/timer.h"

namespace nuvra {

// The settings key whose value is kept in protected form.
inline constexpr std::string_view kTokenKey = "extensionToken";

// A protected form is this prefix followed by the platform's sealed value, so
// that it can be told apart from a plain token of an older file.
inline constexpr std::string_view kProtectedTokenPrefix = "nuvra-protected:";

// The reason given when the secret store has not answered in time.
inline constexpr std::string_view kKeyringSilent = "the keyring did not answer";

// Shared by every store of the process. Thread-safe.
class TokenProtection {
 public:
  // `keyring_lane` runs one task at a time; `timer` ends the waits. Both and
  // `protector` must outlive every task handed to them.
  TokenProtection(SecretProtector& protector, Executor& keyring_lane, Timer& timer);
  ~TokenProtection();

  TokenProtection(const TokenProtection&) = delete;
  TokenProtection& operator=(const TokenProtection&) = delete;

  static bool is_protected(std::string_view value);
  // Whether a protected `form` is of an earlier version: the next write
  // seals its token anew.
  bool outdated(std::string_view form) const;

  // What is known without asking anyone: the protected form of a plain
  // token for the settings file `owner`, and the token behind a protected
  // form (each protection makes a form of its own, so a form never stands
  // for an older token).
  std::optional<std::string> known_form(const std::string& owner, const std::string& token) const;
  std::optional<std::string> known_token(const std::string& form) const;

  // Asks the secret store in the background for the form of a plain,
  // non-empty `token` of the settings file `owner` (once at a time per token
  // and file), and runs `then` once: when the answer has come, or when `wait`
  // has passed (never, without a wait). `then` runs on the lane's or the
  // timer's thread and must not block. A form made after everyone asking had
  // stopped waiting is removed at once, never used: each of them was told
  // that the token could not be protected.
  void protect(const std::string& owner, const std::string& token, std::optional<std::chrono::milliseconds> wait,
               std::function<void()> then);
  // The same for the token behind a protected `form` of `owner`'s file.
  // Once a wait has passed without an answer, or the answer was that the
  // secret store is in the way for now, later reveals of the form answer at
  // once while a call about it is still running.
  void reveal(const std::string& owner, const std::string& form, std::optional<std::chrono::milliseconds> wait,
              std::function<void()> then);

  // Whether the token behind `form` is stored but cannot be read for now:
  // the secret store is locked, not answering or not running. A form that
  // can never be read (another keyring's, a removed item) is not.
  bool unavailable_now(const std::string& form) const;

  // The text for the page when `token` of `owner`'s file has no protected
  // form: the reason of the last answer, or that the secret store has not
  // answered yet. Two lines: what failed, then the platform's advice.
  std::string protection_failure(const std::string& owner, const std::string& token) const;

  // Remembers that `form`, written into `owner`'s file, stands for `token`.
  void remember(const std::string& owner, const std::string& token, const std::string& form);

  // Forgets the protected form made for `owner`'s file: a token set anew is
  // sealed anew, with the key the secret store holds then.
  void forget_form(const std::string& owner);

  // Forgets a protected form `owner`'s file no longer holds and, for an
  // outdated one, removes in the background what it refers to from the
  // platform's secret store unless the file's token member `kept` refers to
  // the same.
  void discard(const std::string& owner, const std::string& form, const std::string& kept);

  // At the end of the program: waits at most `settle` for the calls queued
  // so far (the removals of the exit write), then calls still waiting give
  // up at once.
  void stop_waiting(std::chrono::milliseconds settle);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nuvra
