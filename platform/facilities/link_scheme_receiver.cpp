/*
 * Parses the deep-link schemes from the plugin configuration, then accepts a link passed as the
 * program's single argument when its scheme is configured. An accepted link replaces the
 * one-element current list in LinkSchemeState and is emitted as kDeepLinkEvent with a JSON array
 * payload. A link from the program's own command line is also kept as the launch link until
 * take_launch_link takes it. initialize stores the state before reading /proc/self/cmdline,
 * because every lookup goes through try_state and does nothing without it.
 */
#include "platform/facilities/link_scheme_receiver.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/core/app.h"
#include "platform/core/events.h"
#include "platform/core/state.h"

namespace platform {

namespace {

web::Result<void> add_schemes(const nlohmann::json& entry, DeepLinkSettings& settings) {
  if (!entry.is_object()) return web::make_error("plugins.deep-link.desktop: expected an object");
  auto schemes = entry.find("schemes");
  if (schemes == entry.end()) return {};
  if (!schemes->is_array())
    return web::make_error("plugins.deep-link.desktop.schemes: expected a list");
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) {
      return web::make_error("plugins.deep-link.desktop.schemes: expected strings");
    }
    settings.schemes.push_back(scheme.get<std::string>());
  }
  return {};
}

}  // namespace

// Missing sections mean no deep links, not an error; only a present value of the wrong shape
// fails.
web::Result<std::optional<DeepLinkSettings>> parse_deep_link_settings(
    const nlohmann::json& plugins) {
  if (!plugins.is_object()) return std::optional<DeepLinkSettings>{};
  auto section = plugins.find("deep-link");
  if (section == plugins.end() || section->is_null()) return std::optional<DeepLinkSettings>{};
  if (!section->is_object()) return web::make_error("plugins.deep-link: expected an object");
  auto desktop = section->find("desktop");
  if (desktop == section->end() || desktop->is_null()) return std::optional<DeepLinkSettings>{};

  DeepLinkSettings settings;
  if (desktop->is_array()) {
    for (const auto& entry : *desktop) {
      if (auto added = add_schemes(entry, settings); !added) return added.error();
    }
  } else if (auto added = add_schemes(*desktop, settings); !added) {
    return added.error();
  }
  return std::optional<DeepLinkSettings>(std::move(settings));
}

namespace {

// The link of a configured scheme that `args` carry as their one argument after the program path.
std::optional<web::Url> accepted_link(const LinkSchemeState& state,
                                      const std::vector<std::string>& args) {
  // Only exactly two arguments qualify, the program path and one link, so an extra flag rejects
  // the call; without settings nothing is accepted.
  if (!state.settings() || args.size() != 2) return std::nullopt;
  web::Result<web::Url> url = web::Url::parse(args[1]);
  if (!url) return std::nullopt;
  const auto& schemes = state.settings()->schemes;
  // A link that parses but whose scheme is not listed is ignored, not reported.
  if (std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end()) {
    return std::nullopt;
  }
  return std::move(url).value();
}

void store_and_emit(App& app, LinkSchemeState& state, const web::Url& url) {
  state.with_current([&](std::vector<web::Url>& current) {
    // The current links are replaced, not appended, so only the latest accepted link is held.
    current.assign(1, url);
    // The href goes out as a one-element JSON array; the replace handler of dump substitutes
    // invalid UTF-8 instead of throwing.
    nlohmann::json payload = nlohmann::json::array({current.front().href()});
    // Listeners run inside the emit, so they run to their end before the lock is released.
    (void)emit_event(app, kDeepLinkEvent,
                     payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  });
}

}  // namespace

// Unlike receive_program_arguments, leaves the launch link as it is; only current is replaced and
// the event emitted.
void forward_link_arguments(App& app, const std::vector<std::string>& args) {
  LinkSchemeState* state = try_state<LinkSchemeState>(app);
  if (state == nullptr) return;
  if (std::optional<web::Url> url = accepted_link(*state, args)) store_and_emit(app, *state, *url);
}

void receive_program_arguments(App& app, const std::vector<std::string>& args) {
  LinkSchemeState* state = try_state<LinkSchemeState>(app);
  if (state == nullptr) return;
  std::optional<web::Url> url = accepted_link(*state, args);
  if (!url) return;
  // The launch link is kept in addition to current, for take_launch_link.
  state->set_launch_link(*url);
  store_and_emit(app, *state, *url);
}

std::optional<web::Url> take_launch_link(App& app) {
  LinkSchemeState* state = try_state<LinkSchemeState>(app);
  // Without the facility's state there is no link to take.
  return state ? state->take_launch_link() : std::nullopt;
}

std::vector<std::string> read_program_arguments() {
  // If the file cannot be read the text is empty and no arguments come back.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends in a NUL byte; an empty argument is a NUL of its own.
  std::vector<std::string> args;
  std::size_t start = 0;
  // Bytes after the last NUL form no argument: "a\0b\0" gives {"a","b"}, and "a\0\0" gives
  // {"a",""}.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    args.emplace_back(text, start, end - start);
  }
  return args;
}

web::Result<void> LinkSchemeReceiver::initialize(App& app) {
  auto settings = parse_deep_link_settings(app.app_config().plugins);
  if (!settings) return settings.error();
  manage_state(app, LinkSchemeState(std::move(settings.value())));
  // Runs only after manage_state, so the program's own link finds its settings.
  receive_program_arguments(app, read_program_arguments());
  return {};
}

}  // namespace platform
