// Starting a program detached from the caller: found on PATH, no shell, stdin from /dev/null,
// reaped by a waiter thread of its own.
#pragma once

#include <string>
#include <vector>

#include "web/result.h"

namespace platform {

// Starts `program` (looked up on PATH unless it contains a "/") with `arguments`, each passed as
// one argument. Returns once the program has been executed; an error when it cannot be started
// (not found, not executable). Never waits for the program to end.
web::Result<void> launch_detached(const std::string& program,
                                  const std::vector<std::string>& arguments);

}  // namespace platform
