/*
 * Reads the deep-link schemes from the app's plugin configuration and stores them as
 * LinkSchemeState when the facility initializes.
 */
#include "platform/facilities/deep_link.h"

namespace platform {

namespace {

// Appends the strings under an entry's "schemes" key; an entry without that key adds nothing, and
// a non-string stops with an error, after which the caller drops the partly filled settings.
web::Result<void> add_schemes(const nlohmann::json& entry, DeepLinkSettings& settings) {
  if (!entry.is_object()) return web::make_error("plugins.deep-link.desktop: expected an object");
  auto schemes = entry.find("schemes");
  if (schemes == entry.end()) return {};
  if (!schemes->is_array()) return web::make_error("plugins.deep-link.desktop.schemes: expected a list");
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) {
      return web::make_error("plugins.deep-link.desktop.schemes: expected strings");
    }
    settings.schemes.push_back(scheme.get<std::string>());
  }
  return {};
}

}  // namespace

// A plugins value that is not an object, or a missing or null section or desktop value, yields no
// settings rather than an error; desktop may be one object or a list, so
// [{"schemes":["a"]},{"schemes":["b"]}] gives a, b.
web::Result<std::optional<DeepLinkSettings>> parse_deep_link_settings(const nlohmann::json& plugins) {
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

web::Result<void> LinkSchemeReceiver::initialize(App& app) {
  auto settings = parse_deep_link_settings(app.app_config().plugins);
  // A malformed configuration fails initialization, and no state is stored.
  if (!settings) return settings.error();
  manage_state(app, LinkSchemeState(std::move(settings.value())));
  return {};
}

}  // namespace platform
