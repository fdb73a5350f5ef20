// SingleInstanceGuard ("single-instance"): one running instance per application identifier; a
// second start hands its arguments and working directory to the running one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"

namespace platform {

// Called in the running instance for each hand-over: the second start's arguments (program path
// first) and its working directory.
using ActivationCallback =
    std::function<void(AppRef app, std::vector<std::string> args, std::string cwd)>;

struct SingleInstanceOptions {
  ActivationCallback on_activation;
};

// The guard's managed state, stored when the facility is set up.
struct SingleInstanceState {
  std::string identifier;
  std::shared_ptr<const ActivationCallback> on_activation;
};

class SingleInstanceGuard final : public Plugin {
 public:
  explicit SingleInstanceGuard(SingleInstanceOptions options)
      : on_activation_(std::make_shared<const ActivationCallback>(std::move(options.on_activation))) {}
  std::string_view name() const override { return "single-instance"; }
  web::Result<void> initialize(App& app) override;

 private:
  std::shared_ptr<const ActivationCallback> on_activation_;
};

}  // namespace platform
