// The core's private records behind the handles of app.h and window.h; used by the core and the
// backends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/backend.h"
#include "platform/core/events.h"
#include "platform/core/facility.h"
#include "platform/core/window.h"

namespace platform {

// One value per type. The lock is held only while the map is read or written; values are never
// removed, so a pointer handed out stays valid for the application's life.
class StateRegistry {
 public:
  bool store(std::type_index type, std::shared_ptr<void> value);
  void* find(std::type_index type);

 private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Named events. The listener table is guarded by a mutex that is never held while a listener
// runs: emit copies the matching listeners under the lock and calls them after releasing it.
// A listener may therefore emit or listen itself, from any thread; a listener added while an
// emission is under way is not called for that emission.
class EventBus {
 public:
  ListenerId listen(std::string name, EventTarget target, EventListener listener);
  void emit(std::string_view name, const std::string& payload);

 private:
  struct Entry {
    ListenerId id;
    std::string name;
    EventTarget target;
    std::shared_ptr<const EventListener> listener;
  };
  std::mutex mutex_;
  ListenerId next_id_ = 1;
  std::vector<Entry> entries_;
};

struct HostWindow::Impl {
  std::string label;
  WeakAppRef app;
  NavigationHandler navigation_handler;
  std::shared_ptr<BackendWindow> native;  // set once the backend created the window
};

struct WindowBuilder::Impl {
  App* app = nullptr;
  WindowDefinition definition;
  std::optional<std::string> user_agent;
  std::vector<PageInitScript> init_scripts;
  bool zoom_hotkeys = false;
  NavigationHandler navigation_handler;
};

struct AppBuilder::Impl {
  std::vector<std::unique_ptr<Facility>> facilities;
  CommandHandler command_handler;
  SetupHook setup_hook;
};

struct App::Impl {
  AppContext context;
  WeakAppRef self;
  std::vector<std::unique_ptr<Facility>> facilities;  // registration order
  CommandHandler command_handler;
  SetupHook setup_hook;
  Backend* backend = nullptr;  // owned by run_app; none in tests
  std::thread::id main_thread;
  StateRegistry state;
  EventBus events;

  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<HostWindow::Impl>, std::less<>> windows;
};

namespace detail {

// Builds the application record from the builder's contents (no facility is set up).
AppRef create_app(AppBuilder builder, AppContext context, Backend* backend);

// The navigation hook chain: a target that does not parse as a URL is let through; otherwise the
// window's handler is asked first, then each facility's on_navigation in registration order; the
// first false refuses.
bool decide_navigation(App& app, const HostWindow& window, const NavigationHandler& handler,
                       std::string_view target);

// The backend reports that the user closes a window: the facilities see it, the window leaves the
// table, and the loop ends when it was the last one.
void window_closing(App& app, std::string_view label);

// Each facility's set-up in registration order; the first error ends it.
web::Result<void> initialize_facilities(App& app);
// Each facility's exit step in registration order.
void exit_facilities(App& app);

// The loop that post_to_main_thread reaches (none: post fails). Tasks held since
// hold_main_loop_posts() go to `backend` in their order, or are dropped when it is none.
void set_main_loop(Backend* backend);
// Until the next set_main_loop, post_to_main_thread keeps its tasks for the loop to come.
void hold_main_loop_posts();

}  // namespace detail
}  // namespace platform
