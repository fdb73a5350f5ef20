// The single-instance directory: where the socket and its lock file live.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarlo/result.h"

namespace platform::single_instance {

// The directory that holds the socket and the lock file, created with mode 0700 when missing:
// `runtime_dir`/<identifier> when `runtime_dir` is an absolute path to a directory of the user
// that nobody else may enter, else `fallback_root`/<identifier>-<uid>. An existing directory must
// be a real directory (no symbolic link), owned by the user, without permissions for others.
quarlo::Result<std::string> instance_directory(std::optional<std::string_view> runtime_dir,
                                               std::string_view identifier,
                                               std::string_view fallback_root = "/tmp");

}  // namespace platform::single_instance
