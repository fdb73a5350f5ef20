// The application builder, the running application and run_app.
// Backend-neutral: no GTK, GLib or POSIX type appears here.
#pragma once

#include <functional>
#include <memory>

#include "platform/core/command.h"
#include "platform/core/config.h"
#include "platform/core/context.h"
#include "platform/core/facility.h"
#include "quarlo/result.h"

namespace platform {

// The application's command handler: true when it took the call (it answers now or later).
using CommandHandler = std::function<bool(CommandRequest request)>;
using SetupHook = std::function<quarlo::Result<void>(App& app)>;

class AppBuilder {
 public:
  AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;
  ~AppBuilder();

  // Facilities are set up in the order of registration.
  AppBuilder& register_plugin(std::unique_ptr<Facility> facility);
  AppBuilder& set_command_handler(CommandHandler handler);
  AppBuilder& set_setup_hook(SetupHook hook);

  struct Impl;  // platform/core/app_internal.h
  // For the platform's own code; tests use tests/support/platform_testing.h.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

AppBuilder default_app_builder();

// Builds the application, sets up its facilities, then loads the windowing backend and runs the
// event loop on the calling thread. Does not return while the application runs: after the last
// window closed, the exit steps run and the process ends with code 0. Returns an error only when
// the application cannot be built (a facility's set-up failed, no backend, no display).
quarlo::Result<void> run_app(AppBuilder builder, AppContext context);

// The running application.
class App {
 public:
  struct Impl;  // platform/core/app_internal.h
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  const AppConfig& app_config() const;
  const ProductInfo& product_info() const;
  const AppContext& context() const;
  // For the platform's own code; tests use tests/support/platform_testing.h.
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
