// Activation of the running instance by a second start or a deep link.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app_ref.h"
#include "platform/core/events.h"
#include "platform/core/window.h"
#include "web/url.h"

namespace shell {

// The SingleInstanceGuard's callback: a second start handed over its arguments (program path
// first) and its working directory. Unminimizes, shows and focuses window "main", if it exists.
void handle_second_instance(platform::AppRef app, std::vector<std::string> args, std::string cwd);

// What the shell does for one link of its scheme (host and path compared byte for byte): host
// "open" shows the open target in window "main"; host "drive" with the path "/mount" starts the
// background mount; any other link does nothing.
struct LinkAction {
  std::optional<web::Url> open;  // the page that window "main" is to show
  bool mount_drive = false;
};
// Reads AppUrl for an "open" link only.
LinkAction link_action(platform::App& app, const web::Url& link);

// Carries a link's action out on window "main" (navigates it, starts the mount without waiting
// for it) and then focuses the window. Errors are dropped.
void act_on_link(const platform::AppRef& app, const platform::HostWindow& window,
                 const LinkAction& action);

// The listener of "deep-link://new-url"; `app` is the listener's own reference. Per link, while
// window "main" exists: act_on_link with the link's action.
void handle_deep_link(const platform::AppRef& app, const platform::Event& event);

// The event's payload: a JSON array of strings, each an absolute URL, in order; nullopt for
// anything else, which drops the whole payload.
std::optional<std::vector<web::Url>> decode_url_list(std::string_view payload);

// Where an "open" link leads: the web application's address with the link's path (resolved and
// encoded as a path of that address) and its query (none when the link has no "?"). Everything
// else, the fragment included, is the web application's.
web::Url open_link_target(const web::Url& app_url, const web::Url& link);

}  // namespace shell
