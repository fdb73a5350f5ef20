/*
 * Registers an empty ChildProcessState with the app at initialization.
 */
#include "platform/facilities/child_process.h"

namespace platform {

web::Result<void> ChildProcessRunner::initialize(App& app) {
  manage_state(app, ChildProcessState{});
  return {};
}

}  // namespace platform
