// The interface between the backend-neutral core and a windowing backend (GTK on Linux).
// Everything here is called on the main thread unless a comment says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/config.h"
#include "platform/core/context.h"
#include "platform/core/normal_rectangle.h"
#include "platform/core/window.h"
#include "web/result.h"
#include "web/url.h"

namespace platform {

// What a backend needs to build one window with its web view.
struct WindowSpec {
  WindowDefinition definition;
  std::optional<std::string> user_agent;
  std::vector<PageInitScript> init_scripts;  // the window's own first, then the facilities'
  bool zoom_hotkeys = false;
};

// One native window hosting one web view.
class BackendWindow {
 public:
  virtual ~BackendWindow() = default;
  // Shows the window as its definition asks (visible, focus, maximized, fullscreen).
  virtual void present_initially() = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void navigate(const web::Url& url) = 0;
  virtual PhysicalPlacement placement() const = 0;
  virtual void apply_placement(const PhysicalPlacement& placement) = 0;
  // Where the window was when it was last neither maximized nor full screen; nullopt when it has
  // never been seen in its normal state, or the backend does not track it.
  virtual std::optional<NormalRectangle> normal_rectangle() const = 0;
  // False once the native window is destroyed.
  virtual bool alive() const = 0;
};

// What the backend calls back into the core for one window.
struct WindowCallbacks {
  // The engine starts a top-level navigation; false refuses it.
  std::function<bool(std::string_view target)> decide_navigation;
  // The user asked to close the window; the window is destroyed right after this returns.
  std::function<void()> closing;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Creates the event loop on the calling thread; an error when no display can be opened.
  virtual web::Result<void> init(const AppContext& context) = 0;
  // Runs the loop until quit(); `ready` runs once, at the loop's first event, before any other.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
  // Any thread: runs `fn` on the loop's thread; false when the loop no longer runs.
  virtual bool post(std::function<void()> fn) = 0;
  // Creates the window hidden; present_initially() shows it.
  virtual web::Result<std::shared_ptr<BackendWindow>> create_window(App& app, WindowSpec spec,
                                                                    BackendWindow* parent,
                                                                    WindowCallbacks callbacks) = 0;
  virtual std::vector<MonitorArea> monitors() = 0;
};

// The backend of a build that links it (platform/gtk/); the program loads it as a module instead.
std::unique_ptr<Backend> make_backend();

// Gives the backend once the facilities are set up, or why there is none.
using BackendLoader = std::function<web::Result<std::unique_ptr<Backend>>()>;

namespace detail {
// Runs the application: the facilities are set up first, and only then is the backend loaded and
// its loop created, so that a start that ends in a facility's set-up (a second start handing over)
// never loads the toolkit. Tasks posted to the main thread in the meantime wait for the loop.
web::Result<void> run_app_with_backend(AppBuilder builder, AppContext context,
                                       BackendLoader load_backend);
// The same on a backend that exists already.
web::Result<void> run_app_with_backend(AppBuilder builder, AppContext context,
                                       std::unique_ptr<Backend> backend);
}  // namespace detail

}  // namespace platform
