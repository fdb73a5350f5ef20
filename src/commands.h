// The shell's command handler for page command calls.
#pragma once

#include "platform/core/command.h"

namespace shell {

// True when the call is one of the shell's commands (it is answered now or later); false for
// any other name, which the command channel answers itself. Called on the main thread, where the
// transport delivers each call.
bool dispatch_command(platform::CommandRequest request);

}  // namespace shell
