#include "core/settings/token_protection.h"

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace nuvra {
namespace {

// One caller waiting for an answer; told once, by the answer or its time-out,
// whichever comes first.
class Waiter {
 public:
  explicit Waiter(std::function<void()> then) : then_(std::move(then)) {}
  // Only the first of the answer and the time-out tells; `first` runs just
  // before, and only then.
  void tell(const std::function<void()>& first = {}) {
    std::function<void()> then;
    {
      std::lock_guard lock(mutex_);
      then.swap(then_);
    }
    if (!then) return;
    if (first) first();
    then();
  }
  // Whether it has not been told yet.
  bool waiting() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(then_);
  }

 private:
  std::mutex mutex_;
  std::function<void()> then_;
};

using Waiters = std::vector<std::shared_ptr<Waiter>>;

// The platform's sealed value inside a protected form.
std::string_view sealed_part(std::string_view form) { return form.substr(kProtectedTokenPrefix.size()); }

}  // namespace

// Shared with the tasks on the lane and the timer, which may outlive the
// protection object itself.
struct TokenProtection::State {
  State(SecretProtector& protector, Executor& lane, Timer& timer) : protector(protector), lane(lane), timer(timer) {}

  // Registers `then` for the answer about `value`; answers whether the
  // secret store must be asked (no call about it is running yet).
  // `on_time_out` runs (with no lock held) when the wait ends before the answer.
  bool await(std::map<std::pair<std::string, std::string>, Waiters>& calls,
             const std::pair<std::string, std::string>& value, std::optional<std::chrono::milliseconds> wait,
             std::function<void()> then, std::function<void()> on_time_out = {}) {
    auto waiter = std::make_shared<Waiter>(std::move(then));
    if (wait) {
      timer.schedule(*wait, [waiter, on_time_out = std::move(on_time_out)] { waiter->tell(on_time_out); });
    }
    auto [call, first] = calls.try_emplace(value);
    call->second.push_back(std::move(waiter));
    return first;
  }

  // Tells everyone waiting for the answer about `value`; called without the lock.
  static void tell(Waiters waiters) {
    for (const auto& waiter : waiters) waiter->tell();
  }

  SecretProtector& protector;
  Executor& lane;
  Timer& timer;

  mutable std::mutex mutex;
  // The one token known with its protected form and the file it belongs
  // to, replaced when any of them changes.
  std::string owner;
  std::string token;
  std::string form;
  // Why the last attempt to protect `failed_token` failed.
  std::string failed_token;
  std::string failure_reason;
  // Calls running on the lane, by the file and the value they are about.
  std::map<std::pair<std::string, std::string>, Waiters> protecting;
  std::map<std::pair<std::string, std::string>, Waiters> revealing;
  // Forms whose token is stored but could not be read for now.
  std::set<std::string> unavailable;
};

TokenProtection::TokenProtection(SecretProtector& protector, Executor& keyring_lane, Timer& timer)
    : state_(std::make_shared<State>(protector, keyring_lane, timer)) {}

TokenProtection::~TokenProtection() = default;

bool TokenProtection::is_protected(std::string_view value) { return value.starts_with(kProtectedTokenPrefix); }

bool TokenProtection::outdated(std::string_view form) const {
  return is_protected(form) && state_->protector.outdated(sealed_part(form));
}

std::optional<std::string> TokenProtection::known_form(const std::string& owner, const std::string& token) const {
  std::lock_guard lock(state_->mutex);
  if (state_->form.empty() || token != state_->token || owner != state_->owner) return std::nullopt;
  // An earlier version's form is read, never written again.
  if (state_->protector.outdated(sealed_part(state_->form))) return std::nullopt;
  return state_->form;
}

std::optional<std::string> TokenProtection::known_token(const std::string& form) const {
  std::lock_guard lock(state_->mutex);
  if (state_->form.empty() || form != state_->form) return std::nullopt;
  return state_->token;
}

void TokenProtection::protect(const std::string& owner, const std::string& token,
                              std::optional<std::chrono::milliseconds> wait, std::function<void()> then) {
  if (known_form(owner, token)) return then();
  bool ask;
  {
    std::lock_guard lock(state_->mutex);
    ask = state_->await(state_->protecting, {owner, token}, wait, std::move(then));
  }
  if (!ask) return;
  state_->lane.post([state = state_, owner, token] {
    const Result<std::string> sealed = state->protector.protect(token, owner);
    Waiters waiters;
    bool unwanted = false;
    {
      std::lock_guard lock(state->mutex);
      waiters = std::move(state->protecting.extract({owner, token}).mapped());
      // Decided under the lock that `known_form` takes: either someone still
      // waiting gets the form, or nobody ever does.
      unwanted = sealed && std::ranges::none_of(waiters, [](const auto& waiter) { return waiter->waiting(); });
      if (sealed && !unwanted) {
        state->owner = owner;
        state->token = token;
        state->form = std::string(kProtectedTokenPrefix) + *sealed;
      } else if (!sealed) {
        state->failed_token = token;
        state->failure_reason = sealed.error();
      }
    }
    if (unwanted) state->protector.discard(*sealed, owner, "");
    State::tell(std::move(waiters));
  });
}

void TokenProtection::reveal(const std::string& owner, const std::string& form,
                             std::optional<std::chrono::milliseconds> wait, std::function<void()> then) {
  if (!is_protected(form) || known_token(form)) return then();
  bool ask;
  {
    std::lock_guard lock(state_->mutex);
    // A call still running about a form already found unreadable for now
    // will not answer sooner for waiting again.
    if (state_->unavailable.contains(form) && state_->revealing.contains({owner, form})) {
      wait = std::chrono::milliseconds::zero();
    }
    ask = state_->await(state_->revealing, {owner, form}, wait, std::move(then),
                        [state = std::weak_ptr<State>(state_), form] {
                          if (const auto alive = state.lock()) {
                            std::lock_guard lock(alive->mutex);
                            if (alive->form != form) alive->unavailable.insert(form);
                          }
                        });
  }
  if (!ask) return;
  state_->lane.post([state = state_, owner, form] {
    const Unprotected answer = state->protector.unprotect(sealed_part(form), owner);
    Waiters waiters;
    {
      std::lock_guard lock(state->mutex);
      // A form that cannot be read for now is not remembered as unreadable
      // for good: the keyring may only have been locked or busy this time.
      if (answer.secret) {
        state->owner = owner;
        state->token = *answer.secret;
        state->form = form;
      }
      if (answer.unavailable_now)
        state->unavailable.insert(form);
      else
        state->unavailable.erase(form);
      waiters = std::move(state->revealing.extract({owner, form}).mapped());
    }
    State::tell(std::move(waiters));
  });
}

bool TokenProtection::unavailable_now(const std::string& form) const {
  std::lock_guard lock(state_->mutex);
  return form != state_->form && state_->unavailable.contains(form);
}

std::string TokenProtection::protection_failure(const std::string& owner, const std::string& token) const {
  std::string reason;
  {
    std::lock_guard lock(state_->mutex);
    const bool answered = token == state_->failed_token && !state_->protecting.contains({owner, token});
    reason = answered ? state_->failure_reason : std::string(kKeyringSilent);
  }
  std::string text = "Could not protect the extension token: " + reason;
  if (std::string advice = state_->protector.advice(); !advice.empty()) text += "\n" + advice;
  return text;
}

void TokenProtection::remember(const std::string& owner, const std::string& token, const std::string& form) {
  std::lock_guard lock(state_->mutex);
  state_->owner = owner;
  state_->token = token;
  state_->form = form;
  state_->unavailable.erase(form);
}

void TokenProtection::forget_form(const std::string& owner) {
  std::lock_guard lock(state_->mutex);
  if (owner != state_->owner) return;
  state_->form.clear();
  state_->token.clear();
}

void TokenProtection::discard(const std::string& owner, const std::string& form, const std::string& kept) {
  if (!is_protected(form)) return;
  {
    std::lock_guard lock(state_->mutex);
    if (form == state_->form) {
      state_->form.clear();
      state_->token.clear();
    }
  }
  if (!outdated(form)) return;
  state_->lane.post([state = state_, owner, form, kept] {
    state->protector.discard(sealed_part(form), owner, is_protected(kept) ? sealed_part(kept) : "");
  });
}

void TokenProtection::stop_waiting(std::chrono::milliseconds settle) {
  auto settled = std::make_shared<std::promise<void>>();
  std::future<void> done = settled->get_future();
  state_->lane.post([settled] { settled->set_value(); });
  done.wait_for(settle);
  state_->protector.stop_waiting();
}

}  // namespace nuvra
