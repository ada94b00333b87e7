// The host operations the page may call, fixed when the program is built, and
// the wider set of operations the host knows of.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace nuvra {

// One host operation, named by its service identifier and operation name.
struct Operation {
  std::string_view service;
  std::string_view name;
};

// Every grant is for the window labelled "main" and for the page the host
// serves itself, in every web view of that window; none is for a remote page.
class PermissionList {
 public:
  // The program's list: the default operations of the built-in services, of
  // the settings store and of the notification service, and the window's
  // `set_always_on_top`. 123 operations.
  PermissionList();

  // Whether the list admits `service`.`operation` for a caller in the window
  // labelled `window_label`, whose page is the host's own or not.
  bool admits(std::string_view service, std::string_view operation, std::string_view window_label,
              bool from_own_page) const;

  // Whether the host knows `operation` of `service` at all: every granted one
  // and the known operations left out of the list (window `set_size`, ...).
  bool knows(std::string_view service, std::string_view operation) const;

  // The granted operations, grouped by service.
  std::span<const Operation> grants() const { return grants_; }

 private:
  std::vector<Operation> grants_;
};

}  // namespace nuvra
