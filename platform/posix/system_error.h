// The project's error for a failed system call.
#pragma once

#include <string_view>

#include "quarlo/result.h"

namespace platform::posix {

// "<what>: <the system's text for errno `error`>", e.g. "cannot open /x/y: Permission denied".
quarlo::Error system_error(std::string_view what, int error);

}  // namespace platform::posix
