// LinkSchemeReceiver ("deep-link"): links of the configured URL schemes become the event
// "deep-link://new-url".
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/facility.h"
#include "web/url.h"

namespace platform {

inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

// The receiver's section of the plugin settings: "desktop" holds {"schemes": [...]} or a list
// of such objects; the schemes of all of them count.
struct DeepLinkSettings {
  std::vector<std::string> schemes;
};

// The section "deep-link" of `plugins`: nullopt when it (or its "desktop" member) is absent, an
// error when it is malformed.
web::Result<std::optional<DeepLinkSettings>> parse_deep_link_settings(
    const nlohmann::json& plugins);

// The receiver's managed state: its settings and the last link it received, under a lock.
class LinkSchemeState {
 public:
  explicit LinkSchemeState(std::optional<DeepLinkSettings> settings)
      : settings_(std::move(settings)) {}
  // The lock is not moved: a state is moved only before anyone shares it.
  LinkSchemeState(LinkSchemeState&& other) noexcept
      : settings_(std::move(other.settings_)),
        current_(std::move(other.current_)),
        launch_link_(std::move(other.launch_link_)) {}

  const std::optional<DeepLinkSettings>& settings() const { return settings_; }

  // Runs `fn` with the stored link list while holding the lock.
  template <class F>
  decltype(auto) with_current(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(current_);
  }

  // The link that the program was started with, once: the first call takes it.
  std::optional<web::Url> take_launch_link() {
    std::lock_guard lock(mutex_);
    return std::exchange(launch_link_, std::nullopt);
  }
  void set_launch_link(std::optional<web::Url> link) {
    std::lock_guard lock(mutex_);
    launch_link_ = std::move(link);
  }

 private:
  std::optional<DeepLinkSettings> settings_;
  std::mutex mutex_;
  std::vector<web::Url> current_;
  std::optional<web::Url> launch_link_;
};

// The receiver's step for one set of arguments (program path first): exactly one further
// argument that parses as an absolute URL of a configured scheme (compared after the parser wrote
// it in lower case) replaces the stored link and is emitted as "deep-link://new-url" with a
// one-element JSON array, while the lock on the stored link is held. Anything else does nothing;
// so does an application without the receiver's state or configuration. Emit errors are dropped.
void forward_link_arguments(App& app, const std::vector<std::string>& args);

// The receiver's step for the program's own arguments: forward_link_arguments, and the link it
// accepts is also kept as the launch link (LinkSchemeState::take_launch_link).
void receive_program_arguments(App& app, const std::vector<std::string>& args);

// The launch link of `app`, taken once; nullopt without one or without the receiver.
std::optional<web::Url> take_launch_link(App& app);

// The program's own arguments, program path first, as the kernel holds them (/proc/self/cmdline);
// empty when they cannot be read.
std::vector<std::string> read_program_arguments();

// Set up while the application is built: stores its state, then runs receive_program_arguments
// on the program's own arguments. No listener exists yet at that point, so the emitted event
// reaches nobody; whoever builds the window takes the launch link instead.
class LinkSchemeReceiver final : public Facility {
 public:
  std::string_view name() const override { return "deep-link"; }
  web::Result<void> initialize(App& app) override;
};

}  // namespace platform
