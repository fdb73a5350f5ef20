// Facilities: the platform's optional parts (single instance, deep links, window state, ...),
// registered with the application builder and set up in registration order while the
// application is built.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "quarlo/result.h"
#include "web/url.h"

namespace platform {

class App;
class HostWindow;

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Runs once, in registration order, before the windowing backend is loaded: no loop, window or
  // monitor exists yet, and work posted to the main thread waits for the loop. A facility may end
  // the process here (a second start that hands over) without the toolkit ever being loaded.
  virtual quarlo::Result<void> initialize(App& app) = 0;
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

}  // namespace platform
