// The state registry: one value per type, stored once, read by type.
#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "platform/core/fatal.h"

namespace platform {

class App;

namespace detail {
bool manage_state_erased(App& app, std::type_index type, std::shared_ptr<void> value);
void* lookup_state_erased(App& app, std::type_index type);  // nullptr when missing
}  // namespace detail

// Stores `value` under its type when none of that type is stored; otherwise drops it and keeps
// the stored one. Returns whether it was stored.
template <class T>
bool manage_state(App& app, T value) {
  return detail::manage_state_erased(app, std::type_index(typeid(T)),
                                     std::make_shared<T>(std::move(value)));
}

// The stored value of type T, or nullptr.
template <class T>
T* try_state(App& app) {
  return static_cast<T*>(detail::lookup_state_erased(app, std::type_index(typeid(T))));
}

// The stored value of type T; a missing value is a fatal stop with
// "state() called before manage() for " and the type's name.
template <class T>
T& lookup_state(App& app) {
  if (T* value = try_state<T>(app)) return *value;
  fatal_stop("state() called before manage() for " + type_name(typeid(T)));
}

}  // namespace platform
