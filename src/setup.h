// The setup hook: builds window "main" on the web application or on the offline page.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/app.h"
#include "quarlo/result.h"
#include "src/state.h"
#include "web/url.h"

namespace shell {

// The user agent: this fixed text, then kUserAgentProduct, then the program's version.
inline constexpr std::string_view kUserAgentBase =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";
inline constexpr std::string_view kUserAgentProduct = " QuarloDesktop/";
// The app page shown when the web application cannot be reached.
inline constexpr std::string_view kOfflinePage = "error.html";

std::string compose_user_agent(std::string_view version_text);

// The checked main window: a copy of the first window definition, the web application's
// address taken from it, and the origins allowed inside the window.
struct MainWindowPlan {
  platform::WindowDefinition definition;
  web::Url address;
  AllowedOrigins allowed_origins;
};

// Checks the configuration's first window definition. Errors (German, after the configuration
// file's name): no window definition; a first definition whose url is not an http(s) address.
quarlo::Result<MainWindowPlan> plan_main_window(const platform::AppConfig& config);

// Stores AppUrl and AllowedOrigins, registers the deep-link listener, takes the launch link,
// probes the web application and builds window "main" on the start page (AppUrl, or the launch
// link's "open" page), or on the offline page when it is unreachable; then carries out the
// launch link's remaining action (the drive mount) and focuses the window.
quarlo::Result<void> setup_main_window(platform::App& app);

}  // namespace shell
