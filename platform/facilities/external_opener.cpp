#include "platform/facilities/external_opener.h"

#include "platform/core/app.h"
#include "platform/core/page_bridge.h"
#include "platform/core/state.h"
#include "platform/facilities/launch_detached.h"

namespace platform {

web::Result<void> ExternalOpener::initialize(App& app) {
  manage_state(app, ExternalOpenerState{});
  return {};
}

std::vector<std::string> ExternalOpener::page_scripts() const {
  // A primary click, not cancelled, without Meta or Alt, on a link of a scheme that the system
  // handles, meant for a new window (target "_blank", or Ctrl or Shift held): cancelled and handed
  // to the opener command. Pages get no permission for that command, so the channel refuses it
  // and such a click opens nothing.
  return {R"JS((() => {
  "use strict";
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const bridge = window.)JS" +
          std::string(kPageBridgeGlobal) + R"JS(;
    if (!bridge) return;
    let link = null;
    for (const node of event.composedPath()) {
      if (node && node.localName === "a" && typeof node.href === "string" && node.href &&
          schemes.includes(node.protocol)) {
        link = node;
        break;
      }
    }
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    bridge.invoke_command("plugin:opener|open_url", { url: link.href }).catch(() => {});
  });
})();
)JS"};
}

web::Result<void> open_url_externally(App& app, std::string_view url,
                                      std::optional<std::string> program) {
  std::string chosen;
  if (program) {
    chosen = std::move(*program);
  } else if (const auto* state = try_state<ExternalOpenerState>(app)) {
    chosen = state->default_program;
  } else {
    chosen = std::string(kDefaultUrlOpener);
  }
  return launch_detached(chosen, {std::string(url)});
}

}  // namespace platform
