// The command channel's transport: fetch POSTs of the bridge script to ipc://localhost/<command>.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"

namespace platform::gtk {

// The address before the command name.
inline constexpr const char* kCommandEndpoint = "ipc://localhost/";

// The next web view created with `context` belongs to the window `label`: it is marked with the
// label and gets the bridge script. Call right before the window's web view is created.
void expect_web_view(WebKitWebContext* context, const std::string& label);

// Handles one request of the command scheme (main thread).
void handle_command_request(WebKitURISchemeRequest* request, const WeakAppRef& app);

}  // namespace platform::gtk
