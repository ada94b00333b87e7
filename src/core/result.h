// The host's one way to report a failure across its own interfaces: a value,
// or the text that says why there is none. (What goes back to the page is a
// CallResult, made from these.)
//
// Shaped like std::expected<T, std::string>, which the tree does not use
// because the fuzzing compiler (clang 14 with GCC 12's library) cannot build
// it; the members keep the standard names so that switching is a rename.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace nuvra {

// Why something failed: a short text for a person, or for the page.
struct Failure {
  std::string text;
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The value; only when there is one.
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return has_value() ? value() : std::move(fallback); }

  // Why it failed; only when it did.
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : error_(std::move(failure.text)) {}

  bool has_value() const { return !error_; }
  explicit operator bool() const { return has_value(); }

  // Why it failed; only when it did.
  const std::string& error() const { return *error_; }

 private:
  std::optional<std::string> error_;
};

}  // namespace nuvra
