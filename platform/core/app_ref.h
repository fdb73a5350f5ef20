// A shared handle to the running application.
#pragma once

#include <memory>

namespace platform {

class App;

// Cheap to copy, valid as long as it is held.
class AppRef {
 public:
  AppRef() = default;
  explicit AppRef(std::shared_ptr<App> app) : app_(std::move(app)) {}
  App& operator*() const { return *app_; }
  App* operator->() const { return app_.get(); }
  App& app() const { return *app_; }
  explicit operator bool() const { return app_ != nullptr; }

 private:
  std::shared_ptr<App> app_;
};

AppRef clone_app_ref(const App& app);

}  // namespace platform
