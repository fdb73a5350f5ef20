// What tests do to an application that production code never does: build one without running
// it, on a backend of their choice, and take by hand the steps that run_app takes.
#pragma once

#include <memory>
#include <string>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/backend.h"
#include "platform/core/command.h"
#include "platform/core/context.h"
#include "platform/core/window.h"
#include "web/result.h"

namespace platform::testing {

// The application built from `builder` and `context`, not running: no facility is set up and no
// loop runs; the calling thread is its main thread. `backend` (none: no window can be built)
// serves its windows and monitors and stays the caller's.
AppRef make_app(AppBuilder builder, AppContext context = {}, Backend* backend = nullptr);

// Makes `backend` the loop that post_to_main_thread reaches (nullptr: none).
void set_main_loop(Backend* backend);

// The registered facilities' set-up in registration order, as run_app runs it; the first error.
web::Result<void> initialize_facilities(App& app);
// The facilities' exit steps, as after the loop ended normally.
void exit_facilities(App& app);

// Enters window `label` into the application's table, hosted by `native` (may be none), without
// asking the backend or any facility.
HostWindow add_window(App& app, std::string label, std::shared_ptr<BackendWindow> native = {});

// The command handler and the setup hook that the application took from its builder.
bool handle_command(App& app, CommandRequest request);
web::Result<void> run_setup_hook(App& app);

}  // namespace platform::testing
