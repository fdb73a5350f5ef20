// The state registry: one value per type, stored once.
#include "platform/core/app.h"
#include "platform/core/app_internal.h"

namespace platform {

// try_emplace leaves an existing entry untouched, so the first value of a type wins; a refused
// value is released when this call returns.
bool StateRegistry::store(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(mutex_);
  return values_.try_emplace(type, std::move(value)).second;
}

// The pointer outlives the lock; the value stays owned by the map's shared pointer.
void* StateRegistry::find(std::type_index type) {
  std::lock_guard lock(mutex_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second.get();
}

namespace detail {

bool manage_state_erased(App& app, std::type_index type, std::shared_ptr<void> value) {
  return app.impl().state.store(type, std::move(value));
}

void* lookup_state_erased(App& app, std::type_index type) { return app.impl().state.find(type); }

}  // namespace detail
}  // namespace platform
