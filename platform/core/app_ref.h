// Handles to the running application: a shared one, and a weak one for what the application
// itself owns.
#pragma once

#include <memory>

namespace platform {

class App;

// Cheap to copy, valid as long as it is held. The one handle of the application that keeps it
// alive; WeakAppRef is the one that does not.
class AppRef {
 public:
  AppRef() = default;
  // For the application's creation (platform/core/app.cpp) only.
  explicit AppRef(std::shared_ptr<App> app) : app_(std::move(app)) {}
  App& operator*() const { return *app_; }
  App* operator->() const { return app_.get(); }
  App& app() const { return *app_; }
  explicit operator bool() const { return app_ != nullptr; }

 private:
  friend class WeakAppRef;
  std::shared_ptr<App> app_;
};

// Refers to the application without keeping it alive. Whatever the application owns (its event
// listeners, its windows' navigation handlers, its facilities) holds this one: a shared handle
// there would keep the application alive through itself and it would never be released.
class WeakAppRef {
 public:
  WeakAppRef() = default;
  explicit WeakAppRef(const AppRef& app) : app_(app.app_) {}
  // A shared handle while the application lives; an empty one once it is gone.
  AppRef lock() const { return AppRef(app_.lock()); }

 private:
  std::weak_ptr<App> app_;
};

AppRef clone_app_ref(const App& app);
WeakAppRef weak_app_ref(const App& app);

}  // namespace platform
