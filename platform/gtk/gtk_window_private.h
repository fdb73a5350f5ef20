// The GTK window's class, shared by the files that implement it: gtk_window.cpp (its life and
// build), gtk_window_placement.cpp (placement and the window manager's settling),
// gtk_window_keys.cpp (the zoom keys and wheel) and gtk_window_page_failures.cpp (failed loads,
// ended web processes).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/normal_rectangle.h"
#include "platform/core/zoom.h"
#include "platform/gtk/navigation_gate.h"

namespace platform::gtk {

class GtkHostWindow final : public BackendWindow,
                            public std::enable_shared_from_this<GtkHostWindow> {
 public:
  GtkHostWindow(WindowSpec spec, WindowCallbacks callbacks)
      : spec_(std::move(spec)), callbacks_(std::move(callbacks)) {}
  ~GtkHostWindow() override;

  void build(WebKitWebContext* context, GtkWindow* parent);
  GtkWindow* gtk_window() const { return window_; }

  void present_initially() override;
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }
  void unminimize() override { gtk_window_deiconify(window_); }
  void focus() override { gtk_window_present(window_); }
  void navigate(const web::Url& url) override {
    webkit_web_view_load_uri(view_, url.href().c_str());
  }
  PhysicalPlacement placement() const override;
  void apply_placement(const PhysicalPlacement& placement) override;
  bool alive() const override { return alive_; }
  std::optional<NormalRectangle> normal_rectangle() const override;

 private:
  // The steps of build(), in this order.
  void create_web_view(WebKitWebContext* context);
  void size_window();
  void position_window();
  void set_window_fields(GtkWindow* parent);
  void set_appearance();
  void limit_window_functions();
  void connect_signals();

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
  static void on_web_view_close(WebKitWebView*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  void close();
  // Every handler that gets `this` goes through here, and is disconnected when the window is
  // destroyed or this object goes, whichever comes first.
  void connect(gpointer instance, const char* signal, GCallback callback);
  void disconnect_all();
  bool away_from_normal() const;
  bool fills_a_monitor() const;
  bool frame_pending() const;
  void move_to_normal();
  bool settling_at_normal();
  void zoom(ZoomStep step);
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }

  WindowSpec spec_;
  WindowCallbacks callbacks_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<NavigationGate> gate_;
  std::atomic<bool> alive_{true};
  bool presented_ = false;
  bool fullscreen_ = false;
  // Shown maximized or full screen: the window manager has not seen the normal rectangle yet.
  bool first_normal_pending_ = false;
  // Back from that state: moves left to put the frame at the normal rectangle, and configure
  // events left to wait for the window manager's frame.
  int settle_moves_ = 0, settle_events_ = 0;
  std::vector<std::pair<GObject*, gulong>> handlers_;  // each object referenced while connected
  // Until the window is first shown: where and how it will appear (logical pixels).
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  // The last rectangle at which the window was neither maximized nor full screen (logical).
  GdkRectangle normal_{0, 0, 0, 0};
  bool want_visible_ = true, want_maximized_ = false, want_fullscreen_ = false;
};

}  // namespace platform::gtk
