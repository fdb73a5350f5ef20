// The resolved permission table that the command channel consults for every page call.
#pragma once

namespace platform {

// Filled in by the permission table's implementation.
struct CommandAcl {};

}  // namespace platform
