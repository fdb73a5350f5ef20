// Finding and loading the backend module, and run_app for the program that loads it.
#include "platform/module/backend_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/core/app.h"

namespace platform {

quarlo::Result<std::string> backend_module_path() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return quarlo::make_error("cannot find the program's directory: " + error.message());
  return (program.parent_path() / QUARLO_BACKEND_MODULE_RELATIVE_DIR / QUARLO_BACKEND_MODULE_FILE)
      .lexically_normal()
      .string();
}

quarlo::Result<std::unique_ptr<Backend>> load_backend_module(const std::string& path) {
  // Never closed: the backend's code runs until the process ends.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    // dlerror() can return null, and the path is named instead.
    const char* why = ::dlerror();
    return quarlo::make_error("cannot load the windowing backend: " +
                              std::string(why ? why : path));
  }
  using Entry = Backend* (*)(unsigned);
  auto entry = reinterpret_cast<Entry>(::dlsym(module, kBackendModuleEntry));
  if (entry == nullptr) {
    return quarlo::make_error("cannot load the windowing backend: " + path + " has no entry");
  }
  // The entry returns null for an interface version other than its own. The unique_ptr owns
  // whatever it returns.
  std::unique_ptr<Backend> backend(entry(kBackendModuleInterface));
  if (!backend) {
    return quarlo::make_error("cannot load the windowing backend: " + path +
                              " was built for another program");
  }
  return backend;
}

quarlo::Result<void> run_app(AppBuilder builder, AppContext context) {
  // A failed path lookup is returned as it is, without trying to load.
  return detail::run_app_with_backend(std::move(builder), std::move(context),
                                      []() -> quarlo::Result<std::unique_ptr<Backend>> {
                                        auto path = backend_module_path();
                                        if (!path) return path.error();
                                        return load_backend_module(*path);
                                      });
}

}  // namespace platform
