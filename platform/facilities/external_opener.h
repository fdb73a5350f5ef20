// ExternalOpener ("opener"): opens URLs with the system's default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/facility.h"

namespace platform {

// The program that opens a URL with the desktop's default handler.
inline constexpr std::string_view kDefaultUrlOpener = "xdg-open";

// The opener's managed state, stored when the facility is set up.
struct ExternalOpenerState {
  std::string default_program{kDefaultUrlOpener};
};

class ExternalOpener final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }
  web::Result<void> initialize(App& app) override;
  // Hands clicks on links meant for another window to the command "plugin:opener|open_url".
  std::vector<std::string> page_scripts() const override;
};

// Opens `url` with `program`, or with the default opener, found on PATH; the URL is its one
// argument, no shell is involved. Returns once the program has started, without waiting for it.
web::Result<void> open_url_externally(App& app, std::string_view url,
                                      std::optional<std::string> program = {});

}  // namespace platform
