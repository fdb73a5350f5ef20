// Windows. A HostWindow hosts exactly one web view with the same label. It is a cheap handle;
// operations are posted to the main thread and fail only when the window or the loop is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_ref.h"
#include "platform/core/config.h"
#include "platform/core/normal_rectangle.h"
#include "web/result.h"
#include "web/url.h"

namespace platform {

class App;

struct PhysicalPlacement {
  std::int32_t x = 0, y = 0;            // outer position, physical pixels
  std::uint32_t width = 0, height = 0;  // inner size, physical pixels
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
  // False where the windowing system neither tells nor sets a window's position (Wayland): x/y
  // are then no real place.
  bool position_known = true;
};
// A monitor's work area (the part that panels leave free), physical pixels.
struct MonitorArea {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
  bool primary = false;
};

class HostWindow {
 public:
  struct Impl;  // platform/core/app_internal.h
  explicit HostWindow(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  const std::string& label() const;
  AppRef app() const;
  // For the platform's own code; tests use platform/core/testing.h.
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
// Main thread only: where the window was when last neither maximized nor full screen, when the
// backend knows it.
std::optional<NormalRectangle> window_normal_rectangle(const HostWindow& window);
std::vector<MonitorArea> available_monitors(App& app);

struct PageInitScript {
  std::string text;
  bool main_frame_only = true;
};
// Asked for every top-level navigation of the window's web view; false cancels it.
using NavigationHandler = std::function<bool(const web::Url& target)>;

class WindowBuilder {
 public:
  struct Impl;  // platform/core/app_internal.h
  explicit WindowBuilder(std::unique_ptr<Impl> impl);
  WindowBuilder(WindowBuilder&&) noexcept;
  WindowBuilder& operator=(WindowBuilder&&) noexcept;
  ~WindowBuilder();

  WindowBuilder& set_user_agent(std::string user_agent);
  WindowBuilder& add_init_script(PageInitScript script);
  WindowBuilder& enable_zoom_hotkeys(bool enabled = true);
  // The window's only navigation handler; a handler set before is released.
  WindowBuilder& set_navigation_handler(NavigationHandler handler);
  // For the platform's own code.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

web::Result<WindowBuilder> window_builder_from_config(App& app, WindowDefinition definition);
// Creates the window and its web view at once, on the main thread.
web::Result<HostWindow> build_window(WindowBuilder builder);

}  // namespace platform
