// SingleInstanceGuard ("single-instance"): one running instance per application identifier; a
// second start hands its arguments and working directory to the running one
// (single_instance_protocol.h), and the running instance, on the main thread, runs the
// LinkSchemeReceiver's step and then the activation callback before it acknowledges.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/facility.h"
#include "platform/facilities/single_instance_protocol.h"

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
  std::string socket_path;
};

class SingleInstanceGuard final : public Facility {
 public:
  explicit SingleInstanceGuard(SingleInstanceOptions options)
      : on_activation_(
            std::make_shared<const ActivationCallback>(std::move(options.on_activation))) {}
  std::string_view name() const override { return "single-instance"; }
  // A second start ends here, with exit code 0, once the running instance acknowledged it.
  quarlo::Result<void> initialize(App& app) override;
  void on_exit(App& app) override;

 private:
  std::shared_ptr<const ActivationCallback> on_activation_;
  std::string directory_;
  int listener_ = -1;  // owned by the accepting thread, which lives until the process ends
  single_instance::SocketFile bound_;
};

}  // namespace platform
