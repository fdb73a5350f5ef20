// Quarlo Desktop: assembles the platform's facilities and callbacks, builds the application
// context on a thread of its own and runs the application.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "config/app_context.h"
#include "platform/core/app.h"
#include "platform/core/assets.h"
#include "platform/core/fatal.h"
#include "platform/core/standard_streams.h"
#include "platform/core/threads.h"
#include "platform/facilities/child_process_runner.h"
#include "platform/facilities/external_opener.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "platform/facilities/single_instance.h"
#include "platform/facilities/window_state.h"
#include "src/activation.h"
#include "src/commands.h"
#include "src/setup.h"

namespace {

// The context is built on a thread with this stack (8 MiB).
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
// Size, position, maximized and full screen; never visibility or decorations.
constexpr std::uint32_t kRestoredWindowState =
    platform::WindowStateFlags::kSize | platform::WindowStateFlags::kPosition |
    platform::WindowStateFlags::kMaximized | platform::WindowStateFlags::kFullscreen;
// Pins the combined mask at compile time, so a change to the chosen flags or to their values stops
// the build instead of silently restoring different window properties.
static_assert(kRestoredWindowState == 39);

}  // namespace

int main() {
  // Runs first, before any plugin, thread or task that may write to the standard streams, such as
  // the background mount's failure line on standard error.
  platform::open_closed_standard_streams();
  platform::AppBuilder builder = platform::default_app_builder();
  // A second start hands its arguments and working directory to this instance, whose callback only
  // brings window "main" forward.
  builder.register_plugin(std::make_unique<platform::SingleInstanceGuard>(
      platform::SingleInstanceOptions{handle_second_instance}));
  builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
  builder.register_plugin(std::make_unique<platform::WindowStateKeeper>(
      platform::WindowStateOptions{.flags = platform::WindowStateFlags{kRestoredWindowState}}));
  builder.register_plugin(std::make_unique<platform::ExternalOpener>());
  builder.register_plugin(std::make_unique<platform::ChildProcessRunner>());
  // Names that dispatch_command rejects with false are answered by the command channel itself.
  builder.set_command_handler(dispatch_command);
  builder.set_setup_hook(setup_main_window);

  platform::AssetTable assets = platform::embedded_asset_table();

  std::optional<platform::AppContext> context;
  // The lambda fills `context` by reference, so the join below is required before `*context` is
  // read; without it run_app could see an empty optional.
  auto thread = platform::spawn_named_thread(
      "ctx-create", kContextThreadStack, [&context, assets = std::move(assets)]() mutable {
        context.emplace(config::build_app_context(std::move(assets)));
      });
  // Without the thread there is no context, so the program stops here rather than running without
  // one.
  if (!thread) {
    platform::fatal_stop("unable to create thread with 8MiB stack: " + thread.error_text());
  }
  platform::join_thread(std::move(thread.value()));

  // Consumes the builder and the context; a failure to start is fatal and is reported with its
  // error text.
  auto run = platform::run_app(std::move(builder), std::move(*context));
  if (!run) {
    platform::fatal_stop("Quarlo Desktop konnte nicht gestartet werden: " + run.error_text());
  }
  return 0;
}
