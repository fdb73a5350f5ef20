// Directories that only the user can enter.
#pragma once

#include <string>

#include "platform/posix/fd.h"
#include "quarlo/result.h"

namespace platform::posix {

// Creates `path` with mode 0700 when missing, and opens it. It must be a real directory (no
// symbolic link) of this user without permissions for others.
quarlo::Result<UniqueFd> open_private_directory(const std::string& path);

// Creates the absolute `path` and its missing parents (mode 0700); it must be a directory then.
quarlo::Result<void> create_directories(const std::string& path);

}  // namespace platform::posix
