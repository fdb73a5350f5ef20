// The windowing backend as a module of its own: the program links no toolkit and loads the
// backend only when the application really starts (after the facilities' set-up, so a second
// start that hands over never loads it).
#pragma once

#include <memory>
#include <string>

#include "platform/core/backend.h"
#include "quarlo/result.h"

namespace platform {

// The module's entry: extern "C" Backend* quarlo_create_backend(unsigned interface_version),
// which gives nothing for a version other than its own. Raise it when backend.h or the core's
// records that the backend reads change incompatibly.
inline constexpr unsigned kBackendModuleInterface = 1;
inline constexpr const char* kBackendModuleEntry = "quarlo_create_backend";

// The module's file, found from the directory of the running program as the installation lays
// it out (the build tree has the same layout).
quarlo::Result<std::string> backend_module_path();

// Loads the module at `path` (kept loaded for the process's life) and makes its backend.
quarlo::Result<std::unique_ptr<Backend>> load_backend_module(const std::string& path);

}  // namespace platform
