/*
 * Stores the opener's state and opens a URL by passing it, as the only argument, to
 * launch_detached with one chosen program.
 */
#include "platform/facilities/opener.h"

#include "platform/facilities/opener_launch.h"

namespace platform {

web::Result<void> ExternalOpener::initialize(App& app) {
  manage_state(app, ExternalOpenerState{});
  return {};
}

web::Result<void> open_url_externally(App& app, std::string_view url,
                                      std::optional<std::string> program) {
  std::string chosen;
  // Order of choice: the caller's program, then the stored state's default_program, then
  // kDefaultUrlOpener when no ExternalOpenerState is stored.
  if (program) {
    chosen = std::move(*program);
  } else if (const auto* state = try_state<ExternalOpenerState>(app)) {
    chosen = state->default_program;
  } else {
    chosen = std::string(kDefaultUrlOpener);
  }
  return launch_detached(chosen, {std::string(url)});
}

}  // namespace platform
