// Fuzz target: a message as the page posts it, read and dispatched up to the
// caller check and the services' argument checks, without GTK. The first byte
// picks whether the message comes from the host's own page with the right key,
// so both sides of the caller check are reached.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/channel/call_channel.h"
#include "core/services/app_service.h"
#include "core/services/event_service.h"
#include "core/services/page_scripts.h"

namespace {

constexpr std::string_view kKey = "fuzz-key";

// Writes what it delivers, as the backend does when it hands an event to the page.
struct WritingSink : nuvra::PageEventSink {
  void deliver(const std::vector<std::int64_t>& ids, const nuvra::Json& payload) override {
    written += nuvra::event_delivery_script(kKey, ids, payload).size();
  }
  std::size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static WritingSink sink;
  static nuvra::EventService events(sink);
  static nuvra::AppService app;
  static nuvra::CallChannel* channel = [] {
    auto* made = new nuvra::CallChannel(nuvra::PermissionList(), "nuvra://localhost");
    made->add_service(events);
    made->add_service(app);
    return made;
  }();
  if (size == 0) return 0;
  const bool own_page = data[0] & 1;
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  int answers = 0;
  channel->receive(message, kKey, "main", own_page, [&](std::string) { ++answers; });
  if (answers != 1) __builtin_trap();
  // Listeners would pile up across runs; a new page load forgets them too.
  events.reset();
  return 0;
}
