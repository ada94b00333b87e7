// The event service: the page registers listeners by name; events raised by
// the host (window focus and blur) or emitted by the page reach them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/host_service.h"

namespace nuvra {

// Hands an event to the page's listeners; implemented by the backend.
class PageEventSink {
 public:
  virtual ~PageEventSink() = default;
  virtual void deliver(const std::vector<std::int64_t>& handler_ids, const Json& payload) = 0;
};

class EventService final : public HostService {
 public:
  explicit EventService(PageEventSink& sink) : sink_(sink) {}

  std::string_view id() const override { return "event"; }
  bool implements(std::string_view operation) const override;
  void call(std::string_view operation, const Json& args, Reply reply) override;

  // Raises `event` from the host side.
  void emit(std::string_view event, const Json& payload);
  // Forgets every listener: a new page load starts with none.
  void reset();

 private:
  struct Listener {
    std::string event;
    std::int64_t event_id;
    std::int64_t handler;
  };

  PageEventSink& sink_;
  std::mutex mutex_;
  std::vector<Listener> listeners_;
  std::int64_t next_event_id_ = 1;
};

}  // namespace nuvra
