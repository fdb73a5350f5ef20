// run_app for a program that links the GTK backend (the tests' harness): the backend is made
// once the facilities are set up.
#include "platform/core/app.h"
#include "platform/core/backend.h"

namespace platform {

quarlo::Result<void> run_app(AppBuilder builder, AppContext context) {
  return detail::run_app_with_backend(
      std::move(builder), std::move(context),
      []() -> quarlo::Result<std::unique_ptr<Backend>> { return make_backend(); });
}

}  // namespace platform
