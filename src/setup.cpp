#include "src/setup.h"

#include <optional>
#include <utility>

#include "config/app_context.h"
#include "platform/facilities/deep_link.h"
#include "platform/facilities/opener.h"
#include "src/activation.h"
#include "src/navigation_policy.h"
#include "src/page_init_script.h"
#include "src/probe.h"
#include "web/semver.h"

namespace {

web::Error configuration_error(std::string_view text) {
  return web::make_error(std::string(config::kConfigFileName) + ": " + std::string(text));
}

}  // namespace

std::string compose_user_agent(std::string_view version_text) {
  std::string agent;
  agent.reserve(kUserAgentBase.size() + kUserAgentProduct.size() + version_text.size());
  agent.append(kUserAgentBase).append(kUserAgentProduct).append(version_text);
  return agent;
}

web::Result<MainWindowPlan> plan_main_window(const platform::AppConfig& config) {
  // 1. The configured windows.
  const auto& windows = config.app.windows;
  if (windows.empty()) return configuration_error("app.windows ist leer");
  // 2. The first definition; further ones are not used.
  platform::WindowDefinition definition = platform::clone_window_definition(windows.front());
  // 3. The development address, when there is one.
  std::optional<web::Url> development_url = config.build.development_url;
  // 4. Only an external (http or https) address will do.
  platform::WindowUrl url = platform::clone_window_url(definition.url);
  if (!url.is_external() || !url.url) {
    return configuration_error("app.windows[0].url muss eine http(s)-Adresse sein");
  }
  // 5. The web application's address.
  web::Url address = std::move(*url.url);
  // 6. The origins allowed inside the window.
  AllowedOrigins origins;
  origins.urls.push_back(address);
  if (development_url) origins.urls.push_back(std::move(*development_url));
  return MainWindowPlan{std::move(definition), std::move(address), std::move(origins)};
}

web::Result<void> setup_main_window(platform::App& app) {
  // Steps 1 to 6: the checked definition, the address and the allowed origins.
  auto planned = plan_main_window(app.app_config());
  if (!planned) return planned.error();
  MainWindowPlan plan = std::move(planned.value());

  // 7, 8. The managed states, before anything can read them.
  platform::manage_state(app, AppUrl{plan.address});
  platform::manage_state(app, std::move(plan.allowed_origins));

  // 9. The deep-link listener.
  platform::AppRef listener_app = platform::clone_app_ref(app);
  (void)platform::lookup_state<platform::LinkSchemeState>(app);
  if (!platform::validate_event_name(platform::kDeepLinkEvent)) {
    platform::fatal_stop("invalid event name: " + std::string(platform::kDeepLinkEvent));
  }
  (void)platform::listen_event(
      app, platform::kDeepLinkEvent, platform::EventTarget::any(),
      [listener_app = std::move(listener_app)](const platform::Event& event) {
        handle_deep_link(listener_app, event);
      });

  // 10, 11. The web application when it answers, else the offline page.
  const bool reachable = probe_reachability(plan.address);
  plan.definition.url = reachable ? platform::WindowUrl::external(plan.address)
                                  : platform::WindowUrl::app_path(std::string(kOfflinePage));

  // 12, 13. The version text and the user agent.
  const std::string version = web::version_to_string(app.product_info().version);
  std::string user_agent = compose_user_agent(version);

  // 14. The navigation handler's own reference.
  platform::AppRef navigation_app = platform::clone_app_ref(app);

  // 15. The window's builder, from the changed copy of the definition.
  auto made = platform::window_builder_from_config(app, std::move(plan.definition));
  if (!made) return made.error();
  platform::WindowBuilder builder = std::move(made.value());

  // 16. The user agent replaces any of the definition.
  builder.set_user_agent(std::move(user_agent));
  // 17. The page init script, top frame only.
  builder.add_init_script(
      platform::PageInitScript{render_page_init_script(version, kTargetPlatform),
                               /*main_frame_only=*/true});
  // 18. Zoom keys.
  builder.enable_zoom_hotkeys(true);
  // 19. The navigation policy; it reads AllowedOrigins at every navigation.
  builder.set_navigation_handler([app = std::move(navigation_app)](const web::Url& target) {
    const AllowedOrigins& origins = platform::lookup_state<AllowedOrigins>(*app);
    return navigation_policy(target, origins, [&app](const std::string& address) {
      (void)platform::require_state<platform::ExternalOpenerState>(*app);
      (void)platform::open_url_externally(*app, address);
    });
  });

  // 20. Window "main"; the platform keeps it.
  auto window = platform::build_window(std::move(builder));
  if (!window) return window.error();
  return {};
}
