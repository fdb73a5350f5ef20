#include "src/setup.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "config/app_context.h"
#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/events.h"
#include "platform/core/fatal.h"
#include "platform/core/state.h"
#include "platform/core/window.h"
#include "platform/facilities/external_opener.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "src/activation.h"
#include "src/navigation_policy.h"
#include "src/page_init_script.h"
#include "src/probe.h"
#include "src/recovery.h"
#include "web/semver.h"

namespace shell {

namespace {

quarlo::Error configuration_error(std::string_view text) {
  return quarlo::make_error(std::string(config::kConfigFileName) + ": " + std::string(text));
}

}  // namespace

std::string compose_user_agent(std::string_view version_text) {
  std::string agent;
  agent.reserve(kUserAgentBase.size() + kUserAgentProduct.size() + version_text.size());
  agent.append(kUserAgentBase).append(kUserAgentProduct).append(version_text);
  return agent;
}

quarlo::Result<MainWindowPlan> plan_main_window(const platform::AppConfig& config) {
  // The shell shows one window: the first definition. Further ones are not used.
  const auto& windows = config.app.windows;
  if (windows.empty()) return configuration_error("app.windows ist leer");
  platform::WindowDefinition definition = platform::clone_window_definition(windows.front());
  std::optional<web::Url> development_url = config.build.development_url;
  // The window shows a remote web application: an app path or a custom protocol will not do.
  platform::WindowUrl url = platform::clone_window_url(definition.url);
  if (!url.is_external() || !url.url) {
    return configuration_error("app.windows[0].url muss eine http(s)-Adresse sein");
  }
  web::Url address = std::move(*url.url);
  // The web application's origin stays in the window, and so does the development server's.
  AllowedOrigins origins;
  origins.urls.push_back(address);
  if (development_url) origins.urls.push_back(std::move(*development_url));
  return MainWindowPlan{std::move(definition), std::move(address), std::move(origins)};
}

quarlo::Result<void> setup_main_window(platform::App& app) {
  auto planned = plan_main_window(app.app_config());
  if (!planned) return planned.error();
  MainWindowPlan plan = std::move(planned.value());

  // Stored before the deep-link listener and the window exist: the listener reads AppUrl, and
  // the window's first navigation already asks the policy, which reads AllowedOrigins.
  platform::manage_state(app, AppUrl{plan.address});
  platform::manage_state(app, std::move(plan.allowed_origins));

  // Links that a second start hands over navigate the window from now on. The listener belongs
  // to the application, so it refers to it weakly.
  platform::WeakAppRef listener_app = platform::weak_app_ref(app);
  // Without the link-scheme receiver no deep-link event is ever sent: stop here, not silently.
  (void)platform::lookup_state<platform::LinkSchemeState>(app);
  // The result of listen_event is not looked at; a name it would refuse is a stop instead.
  if (!platform::validate_event_name(platform::kDeepLinkEvent)) {
    platform::fatal_stop("invalid event name: " + std::string(platform::kDeepLinkEvent));
  }
  (void)platform::listen_event(app, platform::kDeepLinkEvent, platform::EventTarget::any(),
                               [listener_app](const platform::Event& event) {
                                 if (platform::AppRef app = listener_app.lock())
                                   handle_deep_link(app, event);
                               });
  // External addresses go to the system browser through the opener: without it, stop here
  // rather than at the first link that leaves the window.
  (void)platform::lookup_state<platform::ExternalOpenerState>(app);

  // The link that the program was started with is acted on as a handed-over one: the page of
  // an "open" link takes the start page's place (also for the offline page's retry); the rest
  // of its action waits for window "main".
  std::optional<LinkAction> launch;
  if (std::optional<web::Url> link = platform::take_launch_link(app)) {
    launch = link_action(app, *link);
  }
  web::Url start_page = plan.address;
  if (launch && launch->open) start_page = *std::exchange(launch->open, std::nullopt);
  platform::manage_state(app, StartPage{start_page});
  platform::manage_state(app, ReturnPage{});

  // The window opens on the start page when the web application answers now, else on the
  // offline page; this blocks until the probe has its answer.
  const bool reachable = probe_reachability(plan.address);
  plan.definition.url = reachable ? platform::WindowUrl::external(std::move(start_page))
                                  : platform::WindowUrl::app_path(std::string(kOfflinePage));

  const std::string version = web::version_to_string(app.product_info().version);
  std::string user_agent = compose_user_agent(version);
  // The window belongs to the application, so its navigation handler refers to it weakly; the
  // window asks it only while the application lives.
  platform::WeakAppRef navigation_app = platform::weak_app_ref(app);

  auto made = platform::window_builder_from_config(app, std::move(plan.definition));
  if (!made) return made.error();
  platform::WindowBuilder builder = std::move(made.value());
  // The shell's user agent replaces any that the definition gives.
  builder.set_user_agent(std::move(user_agent));
  builder.add_init_script(
      platform::PageInitScript{render_page_init_script(version, kTargetPlatform),
                               /*main_frame_only=*/true});
  builder.enable_zoom_hotkeys(true);
  // The policy decides at every top-level navigation, on the origins stored above; the handler
  // carries its decision out.
  builder.set_navigation_handler([navigation_app](const web::Url& target) {
    platform::AppRef app = navigation_app.lock();
    if (!app) return false;
    const AllowedOrigins& origins = platform::lookup_state<AllowedOrigins>(*app);
    const NavigationDecision decision = navigation_policy(target, origins);
    if (const auto* open = std::get_if<OpenInBrowser>(&decision)) {
      // A browser that cannot be started leaves the window where it is all the same.
      (void)platform::open_url_externally(*app, open->address);
      return false;
    }
    return std::holds_alternative<StayInWindow>(decision);
  });

  // A failed page never leaves the window stranded: the offline page, or the page loaded again
  // after its web process ended (see recover_from).
  platform::WeakAppRef failure_app = platform::weak_app_ref(app);
  builder.set_page_failure_handler([failure_app, budget = std::make_shared<ReloadBudget>()](
                                       const platform::HostWindow& window,
                                       const platform::PageFailure& failure) {
    platform::AppRef app = failure_app.lock();
    if (!app) return;
    const Recovery recovery = recover_from(failure, platform::lookup_state<AllowedOrigins>(*app),
                                           platform::lookup_state<StartPage>(*app).url, *budget,
                                           ReloadBudget::Clock::now());
    if (const auto* again = std::get_if<LoadAgain>(&recovery)) {
      (void)platform::navigate_webview(window, again->address);
    } else if (const auto* offline = std::get_if<ShowOfflinePage>(&recovery)) {
      if (offline->return_to) platform::lookup_state<ReturnPage>(*app).url = offline->return_to;
      (void)platform::navigate_webview(window, offline_page_address());
    }
  });

  // Window "main"; the platform keeps it.
  auto window = platform::build_window(std::move(builder));
  if (!window) return window.error();

  // The launch link's remaining action, now that window "main" exists.
  if (launch) act_on_link(platform::clone_app_ref(app), window.value(), *launch);
  return {};
}

}  // namespace shell
