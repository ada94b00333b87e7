// A window for tests: fixed answers, always-on-top kept (or refused with
// `keep_above_refusal`), and the focus listener that `show` was given, so a
// test can move the focus by hand.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/platform/window.h"

namespace nuvra::test_support {

struct FakeWindow : WindowControl {
  bool above = false;
  std::optional<std::string> keep_above_refusal;
  bool shown = false;
  std::function<void(bool)> on_focus;
  // Hears `show`, for tests that check what came before it.
  std::function<void()> on_show = [] {};

  void show(std::function<void(bool)> listener) override {
    shown = true;
    on_focus = std::move(listener);
    on_show();
  }
  bool always_on_top() const override { return above; }
  Result<void> set_always_on_top(bool value) override {
    if (keep_above_refusal) return Failure{*keep_above_refusal};
    above = value;
    return {};
  }
  bool focused() const override { return true; }
  bool visible() const override { return shown; }
  bool maximized() const override { return false; }
  bool minimized() const override { return false; }
  bool fullscreen() const override { return false; }
  double scale_factor() const override { return 1.5; }
  PhysicalSize inner_size() const override { return {540, 780}; }
  PhysicalSize outer_size() const override { return {540, 810}; }
  void toggle_maximize() override {}
};

}  // namespace nuvra::test_support
