// The entry of the GTK backend built as a module: the program looks this one symbol up after
// loading it (platform/module/). Everything else the backend needs from the core it takes from
// the program, which exports its symbols, so the core's state exists once.
#include "platform/core/backend.h"
#include "platform/module/backend_module.h"

extern "C" __attribute__((visibility("default"))) platform::Backend* quarlo_create_backend(
    unsigned interface_version) {
  if (interface_version != platform::kBackendModuleInterface) return nullptr;
  return platform::make_backend().release();
}
