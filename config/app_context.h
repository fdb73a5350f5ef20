// The built-in application context: the configuration record, the default window icon, the
// package information and the permission table, made from constants generated at build time.
#pragma once

#include "config/generated/quarlo_config.h"
#include "platform/core/context.h"

namespace config {

// Constructs the complete context once per process; `table` moves into it. A built-in value that
// fails to parse or compile is a fatal stop.
platform::AppContext build_app_context(platform::AssetTable table);

// The steps of the construction, for callers that need one part alone.
platform::ProductInfo build_product_info();
platform::CommandAcl build_command_acl();

}  // namespace config
