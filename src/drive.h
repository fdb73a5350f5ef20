// Maps the web application's WebDAV share as a network drive: the helper program quarlo-net
// takes the arguments of `net use` and mounts the share as the desktop does.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "platform/core/app_ref.h"
#include "platform/core/command.h"
#include "quarlo/result.h"

namespace shell {

// The drive (such as "N:") or an error text; waits only for the child's events.
asio::awaitable<quarlo::Result<std::string>> map_network_drive(platform::AppRef app,
                                                               std::optional<std::string> letter);
// The page command's task: answers the request with the drive or the error text.
void spawn_mount_drive_task(platform::CommandRequest request);
// A detached task with the default letter; a failure is written to standard error.
void mount_drive_in_background(platform::AppRef app);

}  // namespace shell
