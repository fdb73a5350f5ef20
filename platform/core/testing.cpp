// The testing seam of platform/core/testing.h.
#include "platform/core/testing.h"

#include "platform/core/app.h"
#include "platform/core/app_internal.h"
#include "platform/core/app_ref.h"
#include "platform/core/window.h"

namespace platform::testing {

// The application is not running and its calling thread is its main thread, so build_window's
// main-thread check passes on this thread as long as a backend was given.
AppRef make_app(AppBuilder builder, AppContext context, Backend* backend) {
  return detail::create_app(std::move(builder), std::move(context), backend);
}

void set_main_loop(Backend* backend) { detail::set_main_loop(backend); }

web::Result<void> initialize_facilities(App& app) { return detail::initialize_facilities(app); }

void exit_facilities(App& app) { detail::exit_facilities(app); }

// Writes the window record straight into the table, unlike build_window: there is no
// duplicate-label check, no native window is created and no facility hook runs. insert_or_assign
// replaces any window already under the label.
HostWindow add_window(App& app, std::string label, std::shared_ptr<BackendWindow> native) {
  auto host = std::make_shared<HostWindow::Impl>();
  host->label = label;
  // The record keeps only a link that HostWindow::app has to lock, so a window does not keep its
  // application alive.
  host->app = app.impl().self;
  host->native = std::move(native);
  {
    std::lock_guard lock(app.impl().windows_mutex);
    app.impl().windows.insert_or_assign(std::move(label), host);
  }
  return HostWindow(host);
}

bool handle_command(App& app, CommandRequest request) {
  return app.impl().command_handler(std::move(request));
}

web::Result<void> run_setup_hook(App& app) { return app.impl().setup_hook(app); }

}  // namespace platform::testing
