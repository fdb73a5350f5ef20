// Events: named, with a JSON payload (as text). Host listeners run synchronously on the emitting
// thread before emit_event returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarlo/result.h"

namespace platform {

class App;

struct Event {
  std::string name;
  std::string payload;   // JSON text
  std::uint32_t id = 0;  // listener id
};
using EventListener = std::function<void(const Event&)>;
using ListenerId = std::uint32_t;
struct EventTarget {
  static EventTarget any() { return EventTarget{}; }
  std::optional<std::string> label;  // none: any target
};

// Every character is an ASCII letter, a digit, "-", "/", ":" or "_", and the name is not empty.
bool validate_event_name(std::string_view name);
quarlo::Result<ListenerId> listen_event(App& app, std::string_view name, EventTarget target,
                                        EventListener listener);
quarlo::Result<void> emit_event(App& app, std::string_view name, std::string payload_json);

}  // namespace platform
