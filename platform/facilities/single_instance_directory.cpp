/*
 * Picks the per-user directory that holds the socket and lock file, rejecting unusable identifiers
 * first, then creates or checks it through open_private_directory and returns only its path.
 */
#include "platform/facilities/single_instance_directory.h"

#include <unistd.h>

#include "platform/core/user_dirs.h"
#include "platform/posix/private_directory.h"

namespace platform::single_instance {

quarlo::Result<std::string> instance_directory(std::optional<std::string_view> runtime_dir,
                                               std::string_view identifier,
                                               std::string_view fallback_root) {
  // The identifier must stay one path component, so it cannot climb out of or escape the chosen
  // root.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string_view::npos) {
    return quarlo::make_error("unusable application identifier `" + std::string(identifier) + "`");
  }
  std::string path;
  if (runtime_dir && is_private_runtime_directory(*runtime_dir)) {
    path = std::string(*runtime_dir) + "/" + std::string(identifier);
  } else {
    // The effective uid keeps users who share the fallback root apart, e.g. "/tmp/app-1000".
    path = std::string(fallback_root) + "/" + std::string(identifier) + "-" +
           std::to_string(::geteuid());
  }
  if (auto made = posix::open_private_directory(path); !made) return made.error();
  return path;
}

}  // namespace platform::single_instance
