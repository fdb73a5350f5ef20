// The script that every top-level document of the main window runs before the page's own.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The platform name the page global reports: the system this build targets.
#if defined(_WIN32)
inline constexpr std::string_view kTargetPlatform = "windows";
#else
inline constexpr std::string_view kTargetPlatform = "linux";
#endif

inline constexpr std::string_view kVersionPlaceholder = "__QUARLO_VERSION__";
inline constexpr std::string_view kPlatformPlaceholder = "__QUARLO_PLATFORM__";

// Every occurrence of `pattern` in `text`, found from left to right without overlapping, replaced
// by `replacement` as it stands. An empty pattern matches nothing.
std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement);

// The stored script with its two placeholders, each once inside single quotes.
std::string_view page_init_script_template();

// The script with the version placeholder replaced first, then the platform placeholder. The
// texts are inserted without escaping: a version text holds only letters, digits, ".", "-" and
// "+", a platform name only letters.
std::string render_page_init_script(std::string_view version, std::string_view platform);

}  // namespace shell
