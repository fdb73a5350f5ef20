// The per-user folders of the application, after the XDG base directory rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/result.h"

namespace platform {

// "<base>/<identifier>" with <base> the absolute `xdg_value`, else `home` + "/" + `home_fallback`
// (e.g. ".config"); trailing slashes of the base dropped. An error when the identifier is empty
// or neither value is an absolute path.
web::Result<std::string> user_directory(std::string_view identifier,
                                        std::optional<std::string_view> xdg_value,
                                        std::optional<std::string_view> home,
                                        std::string_view home_fallback);

// The same with `xdg_variable` and HOME read from the environment.
web::Result<std::string> user_directory_from_environment(std::string_view identifier,
                                                         const char* xdg_variable,
                                                         std::string_view home_fallback);

}  // namespace platform
