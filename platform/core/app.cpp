// The application builder, the running application and its life from start to exit.
#include "platform/core/app.h"

#include <cstdio>
#include <cstdlib>

#include "platform/core/app_internal.h"
#include "platform/core/app_ref.h"
#include "platform/core/facility.h"
#include "platform/core/fatal.h"
#include "platform/core/window.h"

namespace platform {

// The defaults decline every command and make setup succeed, so the stored functions are never
// empty; the setters below ignore an empty function to keep that true.
AppBuilder::AppBuilder() : impl_(std::make_unique<Impl>()) {
  impl_->command_handler = [](CommandRequest) { return false; };
  impl_->setup_hook = [](App&) -> web::Result<void> { return {}; };
}
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;
AppBuilder::~AppBuilder() = default;

AppBuilder& AppBuilder::register_plugin(std::unique_ptr<Facility> facility) {
  // A null facility is ignored rather than stored.
  if (facility) impl_->facilities.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::set_command_handler(CommandHandler handler) {
  if (handler) impl_->command_handler = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::set_setup_hook(SetupHook hook) {
  if (hook) impl_->setup_hook = std::move(hook);
  return *this;
}

AppBuilder default_app_builder() { return AppBuilder(); }

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;
const AppConfig& App::app_config() const { return impl_->context.config; }
const ProductInfo& App::product_info() const { return impl_->context.product_info; }
const AppContext& App::context() const { return impl_->context; }

// Locks the weak self reference that create_app stores, giving a strong handle from a plain App
// reference.
AppRef clone_app_ref(const App& app) { return app.impl().self.lock(); }
WeakAppRef weak_app_ref(const App& app) { return WeakAppRef(clone_app_ref(app)); }

namespace detail {

// The App is shared-owned, and self is set only after make_shared, so handles can later recover an
// owning reference. The backend may be null here and set later; main_thread records the calling
// thread.
AppRef create_app(AppBuilder builder, AppContext context, Backend* backend) {
  auto impl = std::make_unique<App::Impl>();
  AppBuilder::Impl& parts = builder.impl();
  impl->context = std::move(context);
  impl->facilities = std::move(parts.facilities);
  impl->command_handler = std::move(parts.command_handler);
  impl->setup_hook = std::move(parts.setup_hook);
  impl->backend = backend;
  impl->main_thread = std::this_thread::get_id();
  AppRef app(std::make_shared<App>(std::move(impl)));
  app->impl().self = WeakAppRef(app);
  return app;
}

// Stops at the first failure: later facilities are never set up, and on that path
// run_app_with_backend does not call exit_facilities.
web::Result<void> initialize_facilities(App& app) {
  for (const auto& facility : app.impl().facilities) {
    if (auto initialized = facility->initialize(app); !initialized) return initialized;
  }
  return {};
}

void exit_facilities(App& app) {
  for (const auto& facility : app.impl().facilities) facility->on_exit(app);
}

namespace {

// The loop's first event: the windows that ask for automatic creation, then the setup hook.
void on_loop_ready(App& app) {
  for (const WindowDefinition& definition : app.app_config().app.windows) {
    if (!definition.create) continue;
    // Each window definition with create set becomes a window before the setup hook runs, so the
    // hook sees those windows; a failure stops the process. The definition is copied because the
    // configuration is const.
    auto builder = window_builder_from_config(app, WindowDefinition(definition));
    if (!builder) fatal_stop("Failed to setup app: " + builder.error_text());
    auto window = build_window(std::move(builder).value());
    if (!window) fatal_stop("Failed to setup app: " + window.error_text());
  }
  web::Result<void> setup = app.impl().setup_hook(app);
  if (!setup) {
    fatal_stop("Failed to setup app: error encountered during setup hook: " + setup.error_text());
  }
}

}  // namespace

web::Result<void> run_app_with_backend(AppBuilder builder, AppContext context,
                                       BackendLoader load_backend) {
  AppRef app = create_app(std::move(builder), std::move(context), nullptr);
  // Tasks posted while facilities initialize are held; each failure path calls
  // set_main_loop(nullptr), which drops them and makes later posts fail.
  hold_main_loop_posts();
  if (auto initialized = initialize_facilities(*app); !initialized) {
    set_main_loop(nullptr);
    return initialized;
  }
  web::Result<std::unique_ptr<Backend>> loaded =
      load_backend ? load_backend() : web::make_error("no windowing backend");
  // A loader that succeeds with a null pointer counts as no backend.
  if (loaded && !loaded.value()) loaded = web::make_error("no windowing backend");
  if (!loaded) {
    set_main_loop(nullptr);
    return loaded.error();
  }
  std::unique_ptr<Backend> backend = std::move(loaded).value();
  if (auto loop = backend->init(app->context()); !loop) {
    set_main_loop(nullptr);
    return loop;
  }
  // The backend is published only after init succeeded; set_main_loop then hands it the held tasks
  // in order.
  app->impl().backend = backend.get();
  set_main_loop(backend.get());
  // run blocks until the loop ends, with on_loop_ready as its first event; the facilities' exit
  // steps follow.
  backend->run([&app] { on_loop_ready(*app); });
  set_main_loop(nullptr);
  exit_facilities(*app);
  // Detached tasks and web processes may still run: end without running static destructors.
  std::fflush(nullptr);
  std::_Exit(0);
}

web::Result<void> run_app_with_backend(AppBuilder builder, AppContext context,
                                       std::unique_ptr<Backend> backend) {
  // The unique_ptr sits in a shared holder because std::function needs a copyable callable; a
  // second call of the loader would give a null backend, which is treated as no backend.
  auto given = std::make_shared<std::unique_ptr<Backend>>(std::move(backend));
  return run_app_with_backend(
      std::move(builder), std::move(context),
      [given]() -> web::Result<std::unique_ptr<Backend>> { return std::move(*given); });
}

}  // namespace detail
}  // namespace platform
