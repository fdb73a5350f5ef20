// Window builders, window handles and their operations, and the navigation hook chain.
#include "platform/core/window.h"

#include <thread>

#include "platform/core/app.h"
#include "platform/core/app_internal.h"
#include "platform/core/app_ref.h"
#include "platform/core/tasks.h"

namespace platform {

const std::string& HostWindow::label() const { return impl_->label; }
// The record holds only a weak link, so this returns an empty AppRef once the application is gone.
AppRef HostWindow::app() const { return impl_->app.lock(); }

WindowBuilder::WindowBuilder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WindowBuilder::WindowBuilder(WindowBuilder&&) noexcept = default;
WindowBuilder& WindowBuilder::operator=(WindowBuilder&&) noexcept = default;
WindowBuilder::~WindowBuilder() = default;

WindowBuilder& WindowBuilder::set_user_agent(std::string user_agent) {
  impl_->user_agent = std::move(user_agent);
  return *this;
}

WindowBuilder& WindowBuilder::add_init_script(PageInitScript script) {
  impl_->init_scripts.push_back(std::move(script));
  return *this;
}

WindowBuilder& WindowBuilder::enable_zoom_hotkeys(bool enabled) {
  impl_->zoom_hotkeys = enabled;
  return *this;
}

WindowBuilder& WindowBuilder::set_navigation_handler(NavigationHandler handler) {
  impl_->navigation_handler = std::move(handler);
  return *this;
}

// The empty label is rejected here, before any window is built. User agent and zoom setting are
// copied out before the definition is moved, and later setter calls overwrite them. The builder
// keeps a raw pointer to `app`, which build_window dereferences.
web::Result<WindowBuilder> window_builder_from_config(App& app, WindowDefinition definition) {
  if (definition.label.empty()) return web::make_error("a window label must not be empty");
  auto impl = std::make_unique<WindowBuilder::Impl>();
  impl->app = &app;
  impl->user_agent = definition.userAgent;
  impl->zoom_hotkeys = definition.zoomHotkeysEnabled;
  impl->definition = std::move(definition);
  return WindowBuilder(std::move(impl));
}

namespace {

bool on_main_thread(const App& app) { return app.impl().main_thread == std::this_thread::get_id(); }

// Returns a shared pointer, so the record stays usable after the lock is released, even if its
// entry is erased.
std::shared_ptr<HostWindow::Impl> find_window(App& app, std::string_view label) {
  App::Impl& impl = app.impl();
  std::lock_guard lock(impl.windows_mutex);
  auto it = impl.windows.find(label);
  return it == impl.windows.end() ? nullptr : it->second;
}

}  // namespace

// Runs every check (loop running, main thread, free label, existing parent) before anything is
// created. The window enters the table only after the backend created it, so a failed creation
// leaves no entry. Facilities are notified after that, and the window is presented last.
web::Result<HostWindow> build_window(WindowBuilder builder) {
  WindowBuilder::Impl& spec_in = builder.impl();
  App& app = *spec_in.app;
  App::Impl& impl = app.impl();
  if (impl.backend == nullptr) return web::make_error("the event loop does not run");
  if (!on_main_thread(app)) return web::make_error("windows are built on the main thread only");
  // Copied because the definition is moved into the spec further down.
  const std::string label = spec_in.definition.label;
  if (find_window(app, label)) {
    return web::make_error("a window with the label `" + label + "` already exists");
  }
  std::shared_ptr<BackendWindow> parent;
  if (spec_in.definition.parent) {
    auto parent_window = find_window(app, *spec_in.definition.parent);
    if (!parent_window) {
      return web::make_error("the parent window `" + *spec_in.definition.parent +
                             "` does not exist");
    }
    parent = parent_window->native;
  }

  WindowSpec spec;
  spec.user_agent = std::move(spec_in.user_agent);
  spec.init_scripts = std::move(spec_in.init_scripts);
  // Facility scripts come after the builder's own scripts, in facility order, and each is marked
  // main-frame only.
  for (const auto& facility : impl.facilities) {
    for (std::string& text : facility->page_scripts()) {
      spec.init_scripts.push_back(PageInitScript{std::move(text), true});
    }
  }
  spec.zoom_hotkeys = spec_in.zoom_hotkeys;
  spec.definition = std::move(spec_in.definition);

  auto host = std::make_shared<HostWindow::Impl>();
  host->label = label;
  host->app = impl.self;
  host->navigation_handler = std::move(spec_in.navigation_handler);

  // The callbacks capture only weak pointers, so they keep neither the record nor the application
  // alive. Once either is gone, navigation is refused and closing does nothing.
  std::weak_ptr<HostWindow::Impl> weak_host = host;
  WindowCallbacks callbacks;
  callbacks.decide_navigation = [weak_host](std::string_view target) {
    auto window = weak_host.lock();
    if (!window) return false;
    auto owner = window->app.lock();
    if (!owner) return false;
    return detail::decide_navigation(*owner, HostWindow(window), window->navigation_handler,
                                     target);
  };
  callbacks.closing = [weak_host]() {
    auto window = weak_host.lock();
    if (!window) return;
    if (auto owner = window->app.lock()) detail::window_closing(*owner, window->label);
  };

  auto native =
      impl.backend->create_window(app, std::move(spec), parent.get(), std::move(callbacks));
  if (!native) return native.error();
  host->native = std::move(native).value();
  {
    std::lock_guard lock(impl.windows_mutex);
    impl.windows.emplace(label, host);
  }
  HostWindow window(host);
  // Facilities see the window once it is in the table, so get_host_window already finds it during
  // their hooks.
  for (const auto& facility : impl.facilities) facility->on_window_created(window);
  host->native->present_initially();
  return window;
}

std::optional<HostWindow> get_host_window(const AppRef& app, std::string_view label) {
  if (!app) return std::nullopt;
  auto window = find_window(*app, label);
  if (!window) return std::nullopt;
  return HostWindow(window);
}

namespace {

// The task holds its own shared pointer to the native window. alive() is checked again when it
// runs, because the window may close between posting and running, and the operation is then
// skipped without any error. Errors come only from a window already closed at posting time or a
// loop that is not running.
web::Result<void> post_window_operation(const HostWindow& window,
                                        std::function<void(BackendWindow&)> operation) {
  std::shared_ptr<BackendWindow> native = window.impl().native;
  if (!native || !native->alive()) {
    return web::make_error("the window `" + window.label() + "` is closed");
  }
  bool posted = post_to_main_thread([native, operation = std::move(operation)] {
    if (native->alive()) operation(*native);
  });
  if (!posted) return web::make_error("the event loop does not run");
  return {};
}

}  // namespace

web::Result<void> show_window(const HostWindow& window) {
  return post_window_operation(window, [](BackendWindow& native) { native.show(); });
}

web::Result<void> unminimize_window(const HostWindow& window) {
  return post_window_operation(window, [](BackendWindow& native) { native.unminimize(); });
}

web::Result<void> focus_window(const HostWindow& window) {
  return post_window_operation(window, [](BackendWindow& native) { native.focus(); });
}

web::Result<void> navigate_webview(const HostWindow& window, const web::Url& url) {
  // The URL is captured by copy because the caller's reference may be gone before the task runs.
  return post_window_operation(window, [url](BackendWindow& native) { native.navigate(url); });
}

PhysicalPlacement window_placement(const HostWindow& window) {
  const auto& native = window.impl().native;
  // For a closed window the result is a default placement: zeros, visible, decorated and
  // position_known true.
  if (!native || !native->alive()) return {};
  return native->placement();
}

void apply_window_placement(const HostWindow& window, const PhysicalPlacement& placement) {
  const auto& native = window.impl().native;
  if (native && native->alive()) native->apply_placement(placement);
}

std::optional<NormalRectangle> window_normal_rectangle(const HostWindow& window) {
  const auto& native = window.impl().native;
  if (!native || !native->alive()) return std::nullopt;
  return native->normal_rectangle();
}

std::vector<MonitorArea> available_monitors(App& app) {
  Backend* backend = app.impl().backend;
  // There is no backend before the loop runs, and the list is then empty.
  if (backend == nullptr) return {};
  return backend->monitors();
}

namespace detail {

// A target that does not parse as a URL is allowed. Otherwise the window's handler is asked first,
// then each facility in order. The first false cancels, and later facilities are not asked.
bool decide_navigation(App& app, const HostWindow& window, const NavigationHandler& handler,
                       std::string_view target) {
  web::Result<web::Url> url = web::Url::parse(target);
  if (!url) return true;
  if (handler && !handler(url.value())) return false;
  for (const auto& facility : app.impl().facilities) {
    if (!facility->on_navigation(window, url.value())) return false;
  }
  return true;
}

// An unknown label is ignored, so a second close of the same window does nothing.
void window_closing(App& app, std::string_view label) {
  App::Impl& impl = app.impl();
  auto window = find_window(app, label);
  if (!window) return;
  HostWindow handle(window);
  // Facilities are told while the window is still in the table.
  for (const auto& facility : impl.facilities) facility->on_window_closing(handle);
  bool last = false;
  {
    std::lock_guard lock(impl.windows_mutex);
    impl.windows.erase(window->label);
    // Read under the same lock as the erase, so exactly the closing that empties the table asks
    // the backend to quit.
    last = impl.windows.empty();
  }
  if (last && impl.backend != nullptr) impl.backend->quit();
}

}  // namespace detail
}  // namespace platform
