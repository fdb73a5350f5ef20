// Named events with JSON payloads; host listeners run on the emitting thread.
#include "platform/core/events.h"

#include "platform/core/app.h"
#include "platform/core/app_internal.h"

namespace platform {

// Checks byte by byte, so any non-ASCII byte fails: "app:ready" and "file/drop_1" pass, "app
// ready" fails at the space, and "" fails before the loop.
bool validate_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Each registration gets the next id from the counter under the lock; the listener is wrapped in a
// shared pointer so emit can keep calling it after the lock is released.
ListenerId EventBus::listen(std::string name, EventTarget target, EventListener listener) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_id_++;
  entries_.push_back(Entry{id, std::move(name), std::move(target),
                           std::make_shared<const EventListener>(std::move(listener))});
  return id;
}

void EventBus::emit(std::string_view name, const std::string& payload) {
  std::vector<std::pair<ListenerId, std::shared_ptr<const EventListener>>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : entries_) {
      // emit_event has no target: every listener of the name hears it, whatever its target.
      if (entry.name == name) matching.emplace_back(entry.id, entry.listener);
    }
  }
  // Listeners run outside the lock, in the order they were registered, so one may listen or emit
  // again without deadlock; one added during this loop is not heard by this emit.
  for (const auto& [id, listener] : matching) {
    Event event{std::string(name), payload, id};
    (*listener)(event);
  }
}

quarlo::Result<ListenerId> listen_event(App& app, std::string_view name, EventTarget target,
                                        EventListener listener) {
  if (!validate_event_name(name)) {
    return quarlo::make_error("invalid event name `" + std::string(name) + "`");
  }
  if (!listener) return quarlo::make_error("an event listener must not be empty");
  return app.impl().events.listen(std::string(name), std::move(target), std::move(listener));
}

// The payload is passed on as given, not parsed; success is returned after the matching listeners
// have run.
quarlo::Result<void> emit_event(App& app, std::string_view name, std::string payload_json) {
  if (!validate_event_name(name)) {
    return quarlo::make_error("invalid event name `" + std::string(name) + "`");
  }
  app.impl().events.emit(name, payload_json);
  return {};
}

}  // namespace platform
