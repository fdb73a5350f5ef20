#include "platform/facilities/single_instance.h"

namespace platform {

web::Result<void> SingleInstanceGuard::initialize(App& app) {
  manage_state(app, SingleInstanceState{app.app_config().identifier, on_activation_});
  return {};
}

}  // namespace platform
