// Activation of the running instance by a second start or a deep link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_ref.h"
#include "platform/core/events.h"
#include "web/url.h"

// The SingleInstanceGuard's callback: a second start handed over its arguments (program path
// first) and its working directory. Unminimizes, shows and focuses window "main", if it exists.
void handle_second_instance(platform::AppRef app, std::vector<std::string> args, std::string cwd);

// The listener of "deep-link://new-url"; `app` is the listener's own reference. Per link, while
// window "main" exists: host "open" navigates it to the open target, host "drive" with the path
// "/mount" mounts the drive in the background; then the window is focused.
void handle_deep_link(const platform::AppRef& app, const platform::Event& event);

// The event's payload: a JSON array of strings, each an absolute URL, in order; nullopt for
// anything else, which drops the whole payload.
std::optional<std::vector<web::Url>> decode_url_list(std::string_view payload);

// Where an "open" link leads: the web application's address with the link's path (resolved and
// encoded as a path of that address) and its query (none when the link has no "?"). Everything
// else, the fragment included, is the web application's.
web::Url open_link_target(const web::Url& app_url, const web::Url& link);
