// A windowing backend without a display, for tests that build windows through the platform's
// public interface: windows keep a placement that the test can change, and record what the
// platform asked of them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/app_internal.h"
#include "platform/core/backend.h"
#include "platform/core/normal_rectangle.h"

namespace platform::testing {

class FakeWindow final : public BackendWindow, public NormalRectangleSource {
 public:
  // Sizes come from the spec's definition, cast to unsigned. The position always starts at 100,50
  // and the spec's own position is not read, so any move the platform makes shows up in applied.
  FakeWindow(WindowSpec spec, WindowCallbacks callbacks)
      : spec(std::move(spec)), callbacks(std::move(callbacks)) {
    current.width = static_cast<std::uint32_t>(this->spec.definition.width);
    current.height = static_cast<std::uint32_t>(this->spec.definition.height);
    current.x = 100;
    current.y = 50;
    current.visible = this->spec.definition.visible;
    current.decorated = this->spec.definition.decorations;
  }
  void present_initially() override { presented = true; }
  void show() override {}
  void unminimize() override {}
  void focus() override {}
  void navigate(const web::Url&) override {}
  PhysicalPlacement placement() const override { return current; }
  // Each call is logged in order and then becomes the reported placement, so placement() returns
  // the last one applied. applied_after_present turns true once and stays true, which tells a test
  // whether the platform placed the window after presenting it.
  void apply_placement(const PhysicalPlacement& p) override {
    applied.push_back(p);
    if (presented) applied_after_present = true;
    current = p;
  }
  bool alive() const override { return true; }
  std::optional<NormalRectangle> normal_rectangle() const override { return normal; }

  WindowSpec spec;
  WindowCallbacks callbacks;
  PhysicalPlacement current;
  std::optional<NormalRectangle> normal;  // what a tracking backend reports; none: untracked
  // Every placement the platform applied, oldest first.
  std::vector<PhysicalPlacement> applied;
  bool presented = false;
  bool applied_after_present = false;
};

// Nothing is deferred: startup and posted work run on the caller's stack, so a test sees their
// effects as soon as the call returns.
class FakeBackend final : public Backend {
 public:
  web::Result<void> init(const AppContext&) override { return {}; }
  // Calls ready and returns, with no event loop, so code after run in a test sees the app already
  // started.
  void run(std::function<void()> ready) override { ready(); }
  void quit() override { quit_called = true; }
  // Runs fn before returning true, so posted work has finished by the time post returns.
  bool post(std::function<void()> fn) override {
    fn();
    return true;
  }
  // The parent window is ignored. The backend keeps its own shared pointer in windows, so a test
  // can reach each created window in creation order.
  web::Result<std::shared_ptr<BackendWindow>> create_window(App&, WindowSpec spec, BackendWindow*,
                                                            WindowCallbacks callbacks) override {
    auto window = std::make_shared<FakeWindow>(std::move(spec), std::move(callbacks));
    windows.push_back(window);
    return std::shared_ptr<BackendWindow>(window);
  }
  std::vector<MonitorArea> monitors() override { return monitor_list; }

  std::vector<std::shared_ptr<FakeWindow>> windows;
  // One monitor at the origin, 1920 by 1080. A test can replace the list before the platform asks
  // for it.
  std::vector<MonitorArea> monitor_list{{0, 0, 1920, 1080}};
  bool quit_called = false;
};

}  // namespace platform::testing
