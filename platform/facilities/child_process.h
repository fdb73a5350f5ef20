// ChildProcessRunner ("shell"): runs programs as child processes for the application.
#pragma once

#include <string_view>

#include "platform/core/app.h"

namespace platform {

// The runner's managed state, stored when the facility is set up.
struct ChildProcessState {};

class ChildProcessRunner final : public Plugin {
 public:
  std::string_view name() const override { return "shell"; }
  web::Result<void> initialize(App& app) override;
};

}  // namespace platform
