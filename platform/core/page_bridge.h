// The page bridge: the global object through which page scripts reach the command channel.
#pragma once

#include <string_view>

namespace platform {

// Name of the global that the platform's bridge script defines in every page
// ("window.__PLATFORM_BRIDGE__.invoke_command(name, args, options)" → promise). The offline
// page's script (dist/error.js) uses this name.
inline constexpr std::string_view kPageBridgeGlobal = "__PLATFORM_BRIDGE__";

}  // namespace platform
