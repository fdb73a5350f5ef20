// The desktop web-view platform's public interface: application builder, running application,
// state registry, events, windows, facilities (plugins), tasks and threads.
// Backend-neutral: no GTK, GLib or POSIX type appears here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "platform/core/command.h"
#include "platform/core/config.h"
#include "platform/core/context.h"
#include "web/result.h"
#include "web/url.h"

namespace platform {

class App;
class HostWindow;

// ---------------------------------------------------------------------------------------------
// Fatal stop: one report on standard error that contains `message`, then std::abort(). No exit
// step runs. Usable on any thread.
[[noreturn]] void fatal_stop(std::string_view message);

// The readable name of a type, for the state registry's fatal message.
std::string type_name(const std::type_info& type);

// ---------------------------------------------------------------------------------------------
// A shared handle to the running application; cheap to copy, valid as long as it is held.
class AppRef {
 public:
  AppRef() = default;
  explicit AppRef(std::shared_ptr<App> app) : app_(std::move(app)) {}
  App& operator*() const { return *app_; }
  App* operator->() const { return app_.get(); }
  App& app() const { return *app_; }
  explicit operator bool() const { return app_ != nullptr; }

 private:
  std::shared_ptr<App> app_;
};

AppRef clone_app_ref(const App& app);

// ---------------------------------------------------------------------------------------------
// State registry: one value per type, stored once, read by type.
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

template <class T>
T& require_state(App& app) {
  return lookup_state<T>(app);
}

// ---------------------------------------------------------------------------------------------
// Events: named, with a JSON payload (as text). Host listeners run synchronously on the emitting
// thread before emit_event returns.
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
web::Result<ListenerId> listen_event(App& app, std::string_view name, EventTarget target,
                                     EventListener listener);
web::Result<void> emit_event(App& app, std::string_view name, std::string payload_json);

// ---------------------------------------------------------------------------------------------
// Windows. A HostWindow hosts exactly one web view with the same label. It is a cheap handle;
// operations are posted to the main thread and fail only when the window or the loop is gone.
struct PhysicalPlacement {
  std::int32_t x = 0, y = 0;            // outer position, physical pixels
  std::uint32_t width = 0, height = 0;  // inner size, physical pixels
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
};
struct MonitorArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

class HostWindow {
 public:
  struct Impl;
  explicit HostWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::string& label() const;
  AppRef app() const;
  Impl& impl() const { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

std::optional<HostWindow> get_host_window(const AppRef& app, std::string_view label);
web::Result<void> show_window(const HostWindow& window);
web::Result<void> unminimize_window(const HostWindow& window);
web::Result<void> focus_window(const HostWindow& window);
web::Result<void> navigate_webview(const HostWindow& window, const web::Url& url);
// Main thread only: the window's current placement, and applying one (restore).
PhysicalPlacement window_placement(const HostWindow& window);
void apply_window_placement(const HostWindow& window, const PhysicalPlacement& placement);
std::vector<MonitorArea> available_monitors(App& app);

struct PageInitScript {
  std::string text;
  bool main_frame_only = true;
};
// Asked for every top-level navigation of the window's web view; false cancels it.
using NavigationHandler = std::function<bool(const web::Url& target)>;

class WindowBuilder {
 public:
  struct Impl;
  explicit WindowBuilder(std::unique_ptr<Impl> impl);
  WindowBuilder(WindowBuilder&&) noexcept;
  WindowBuilder& operator=(WindowBuilder&&) noexcept;
  ~WindowBuilder();

  WindowBuilder& set_user_agent(std::string user_agent);
  WindowBuilder& add_init_script(PageInitScript script);
  WindowBuilder& enable_zoom_hotkeys(bool enabled = true);
  // The window's only navigation handler; a handler set before is released.
  WindowBuilder& set_navigation_handler(NavigationHandler handler);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

web::Result<WindowBuilder> window_builder_from_config(App& app, WindowDefinition definition);
// Creates the window and its web view at once, on the main thread.
web::Result<HostWindow> build_window(WindowBuilder builder);

// ---------------------------------------------------------------------------------------------
// Facilities ("plugins"): set up in registration order while the application is built.
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once, in registration order, before the event loop's first event.
  virtual web::Result<void> initialize(App& app) = 0;
  // Page scripts placed into every page of every window (document start, top frame).
  virtual std::vector<std::string> page_scripts() const { return {}; }
  // Asked after the window's own navigation handler agreed; false cancels.
  virtual bool on_navigation(const HostWindow&, const web::Url&) { return true; }
  // Main thread: a window was built (before it is first shown).
  virtual void on_window_created(const HostWindow&) {}
  // Main thread: a window is about to be destroyed (its placement can still be read).
  virtual void on_window_closing(const HostWindow&) {}
  // Main thread: the event loop ended normally; the process exits with 0 afterwards.
  virtual void on_exit(App&) {}
};

// The application's command handler: true when it took the call (it answers now or later).
using CommandHandler = std::function<bool(CommandRequest request)>;
using SetupHook = std::function<web::Result<void>(App& app)>;

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  AppBuilder& register_plugin(std::unique_ptr<Plugin> plugin);
  AppBuilder& set_command_handler(CommandHandler handler);
  AppBuilder& set_setup_hook(SetupHook hook);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

AppBuilder default_app_builder();

// Builds the application and runs the event loop on the calling thread. Does not return while the
// application runs: after the last window closed, the exit steps run and the process ends with
// code 0. Returns an error only when the application cannot be built.
web::Result<void> run_app(AppBuilder builder, AppContext context);

// The running application.
class App {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  const AppConfig& app_config() const;
  const ProductInfo& product_info() const;
  const AppContext& context() const;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------------------------
// Tasks: the async run time (worker threads, started at first use).
void runtime_once_init();
// Runs `task` detached on a worker thread.
void spawn_task(std::function<void()> task);
// Runs `fn` on the main (event-loop) thread; false when the loop no longer runs.
bool post_to_main_thread(std::function<void()> fn);

// ---------------------------------------------------------------------------------------------
// Threads with a chosen stack size.
class NamedThread {
 public:
  struct Impl;
  explicit NamedThread(std::unique_ptr<Impl> impl);
  NamedThread(NamedThread&&) noexcept;
  ~NamedThread();
  Impl& impl() { return *impl_; }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  std::unique_ptr<Impl> impl_;
};
// Starts `work` on a new thread with the given name and stack size (a reservation).
web::Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size,
                                            std::function<void()> work);
// Waits without a time limit for the thread's end. A thread that is never joined is detached
// when its handle goes.
void join_thread(NamedThread thread);

}  // namespace platform
