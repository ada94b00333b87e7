// Host services: the named sets of operations the page reaches over the call
// channel. Everything here is portable; platform backends only translate.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace nuvra {

using Json = nlohmann::json;

// Outcome of one host call: a JSON value on success, an error text on failure.
class CallResult {
 public:
  static CallResult ok(Json value = nullptr) { return CallResult(std::move(value), {}, true); }
  static CallResult error(std::string text) { return CallResult(nullptr, std::move(text), false); }

  bool is_ok() const { return ok_; }
  const Json& value() const { return value_; }
  const std::string& error_text() const { return error_; }

 private:
  CallResult(Json value, std::string error, bool ok) : value_(std::move(value)), error_(std::move(error)), ok_(ok) {}
  Json value_;
  std::string error_;
  bool ok_;
};

// Answers a call exactly once. Backends make it safe to invoke from any
// thread: the answer is handed to the page on the thread that owns it.
using Reply = std::function<void(CallResult)>;

class HostService {
 public:
  virtual ~HostService() = default;

  // The identifier the page names the service by ("store", "window", ...).
  virtual std::string_view id() const = 0;

  // Brings the service up at start-up; a failure makes start-up fail.
  virtual Result<void> initialize() { return {}; }

  // Whether `operation` is carried out by this host.
  virtual bool implements(std::string_view operation) const = 0;

  // Carries out an implemented operation. Runs on the main thread; long work
  // goes to a background executor and replies from there.
  virtual void call(std::string_view operation, const Json& args, Reply reply) = 0;

  // Script run in the page at every load, after the bridge; empty for none.
  virtual std::string page_script() const { return {}; }

  // Called once when the program ends normally.
  virtual void shut_down() {}
};

}  // namespace nuvra
