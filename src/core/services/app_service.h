// The application service: the program's fixed identity, for the page.
#pragma once

#include "core/host_service.h"

namespace nuvra {

class AppService final : public HostService {
 public:
  std::string_view id() const override { return "app"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;
};

// A built-in service the host carries without carrying out any of its
// operations: calls reach the permission check and then answer "not found".
class InertService final : public HostService {
 public:
  explicit InertService(std::string_view id) : id_(id) {}
  std::string_view id() const override { return id_; }
  bool implements(std::string_view) const override { return false; }
  void call(std::string_view, const Json&, Reply) override {}

 private:
  std::string_view id_;
};

}  // namespace nuvra
