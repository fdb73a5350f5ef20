// Activation of the running instance by a second start or a deep link.
#pragma once

#include <string>
#include <vector>

#include "platform/core/app.h"

// The SingleInstanceGuard's callback: a second start handed over its arguments (program path
// first) and its working directory.
void handle_second_instance(platform::AppRef app, std::vector<std::string> args, std::string cwd);

// The listener of "deep-link://new-url"; `app` is the listener's own reference.
void handle_deep_link(const platform::AppRef& app, const platform::Event& event);
