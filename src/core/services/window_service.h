// The window service: the queries and the two changes the page may make to
// its own window. The backend carries them out on the window it owns.
#pragma once

#include <string>

#include "core/host_service.h"
#include "core/platform/window.h"

namespace nuvra {

class WindowService final : public HostService {
 public:
  explicit WindowService(WindowControl& window) : window_(window) {}

  std::string_view id() const override { return "window"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;

 private:
  WindowControl& window_;
};

}  // namespace nuvra
