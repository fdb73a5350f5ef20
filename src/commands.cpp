#include "src/commands.h"

bool dispatch_command(platform::CommandRequest) {
  // The shell serves no page command yet.
  return false;
}
