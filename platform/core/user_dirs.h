// The per-user folders of the application, after the XDG base directory rules, and the one place
// that reads them from the environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quarlo/result.h"

namespace platform {

// "<base>/<identifier>" with <base> the absolute `xdg_value`, else `home` + "/" + `home_fallback`
// (e.g. ".config"); trailing slashes of the base dropped. An error when the identifier is empty
// or neither value is an absolute path.
quarlo::Result<std::string> user_directory(std::string_view identifier,
                                           std::optional<std::string_view> xdg_value,
                                           std::optional<std::string_view> home,
                                           std::string_view home_fallback);

// The same with `xdg_variable` and HOME read from the environment.
quarlo::Result<std::string> user_directory_from_environment(std::string_view identifier,
                                                            const char* xdg_variable,
                                                            std::string_view home_fallback);

// The environment's value of a folder variable (HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR, ...);
// nullopt when it is not set. The text lives as long as the environment is not changed.
std::optional<std::string_view> environment_folder(const char* variable);

// True when `path` may serve as the user's runtime directory: an absolute path to a directory of
// this user that nobody else may enter.
bool is_private_runtime_directory(std::string_view path);

// XDG_RUNTIME_DIR when it is set and a private runtime directory, else nullopt (each caller has
// its own place to fall back to).
std::optional<std::string> runtime_directory_from_environment();

}  // namespace platform
