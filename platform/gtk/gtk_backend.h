// The WebKitGTK backend's internal pieces.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "platform/core/app_internal.h"
#include "platform/core/window.h"

namespace platform::gtk {

// The web contexts of the application: one per profile (the default one, an ephemeral one for
// incognito windows, one per own data directory or proxy). Main thread only.
class WebContexts {
 public:
  explicit WebContexts(WeakAppRef app) : app_(std::move(app)) {}
  WebKitWebContext* for_definition(const AppContext& context, const WindowDefinition& definition);

 private:
  WebKitWebContext* create(const AppContext& context, const WindowDefinition& definition);
  WeakAppRef app_;
  std::map<std::string, WebKitWebContext*> contexts_;  // never released
};

class GtkBackend final : public Backend {
 public:
  web::Result<void> init(const AppContext& context) override;
  void run(std::function<void()> ready) override;
  void quit() override;
  bool post(std::function<void()> fn) override;
  web::Result<std::shared_ptr<BackendWindow>> create_window(App& app, WindowSpec spec,
                                                            BackendWindow* parent,
                                                            WindowCallbacks callbacks) override;
  std::vector<MonitorArea> monitors() override;

 private:
  std::atomic<bool> running_{false};
  std::unique_ptr<WebContexts> contexts_;
  bool icon_set_ = false;
};

// The local page scheme, answered by the local page server on a worker thread, and the
// scheme reserved for the command channel.
void register_schemes(WebKitWebContext* context, WeakAppRef app);

// The address that a window's url opens.
std::string window_start_address(const WindowUrl& url);

web::Result<std::shared_ptr<BackendWindow>> create_gtk_window(App& app, WebKitWebContext* context,
                                                              WindowSpec spec,
                                                              BackendWindow* parent,
                                                              WindowCallbacks callbacks);

}  // namespace platform::gtk
