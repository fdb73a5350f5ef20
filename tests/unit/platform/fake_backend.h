// A backend without windows for tests of the core: it records what the core asks of it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/backend.h"

namespace platform_test {

// Records each call the core makes on a window as one line in the shared log, naming the window by
// its definition label. A placement is only stored and handed back.
struct FakeWindow final : platform::BackendWindow {
  std::vector<std::string>* log;
  platform::WindowSpec spec;
  platform::WindowCallbacks callbacks;
  platform::PhysicalPlacement current;
  bool open = true;

  // The log pointer is not owned, so the caller's vector must outlive the window and the backend
  // that made it.
  FakeWindow(std::vector<std::string>* log, platform::WindowSpec spec,
             platform::WindowCallbacks callbacks)
      : log(log), spec(std::move(spec)), callbacks(std::move(callbacks)) {}
  void present_initially() override { log->push_back("present " + spec.definition.label); }
  void show() override { log->push_back("show " + spec.definition.label); }
  void unminimize() override { log->push_back("unminimize " + spec.definition.label); }
  void focus() override { log->push_back("focus " + spec.definition.label); }
  void navigate(const web::Url& url) override { log->push_back("navigate " + url.href()); }
  platform::PhysicalPlacement placement() const override { return current; }
  void apply_placement(const platform::PhysicalPlacement& p) override { current = p; }
  bool alive() const override { return open; }
  // The user closes the window.
  void close() {
    // The closing callback runs before the window is marked dead, so alive() is still true while
    // the callback runs.
    callbacks.closing();
    open = false;
  }
};

// Runs the core without a display. Posted tasks wait in a queue that run drains, and nothing ever
// blocks, so a test ends even when no window is closed.
class FakeBackend final : public platform::Backend {
 public:
  explicit FakeBackend(std::vector<std::string>* log) : log_(log) {}
  // Runs after the ready step, inside the loop (e.g. to close windows).
  std::function<void(FakeBackend&)> in_loop;
  // Every window created, in order, kept here so a test can reach one and call close on it.
  std::vector<std::shared_ptr<FakeWindow>> windows;

  web::Result<void> init(const platform::AppContext&) override {
    log_->push_back("loop created");
    return {};
  }
  // The order is ready, then all it posted, then the test's in_loop hook, then more draining until
  // quit is asked or the queue is empty. The last log line tells the endings apart: "loop ended"
  // after quit, "loop idle" when the queue ran dry first.
  void run(std::function<void()> ready) override {
    ready();
    drain();
    if (in_loop) in_loop(*this);
    while (!quit_) {
      if (queue_.empty()) break;  // nothing left that could close a window
      drain();
    }
    log_->push_back(quit_ ? "loop ended" : "loop idle");
  }
  void quit() override { quit_ = true; }
  // Always accepted. The task runs on the next drain, not at once.
  bool post(std::function<void()> fn) override {
    queue_.push_back(std::move(fn));
    return true;
  }
  // The App and the parent window are ignored. The returned pointer shares ownership with the
  // entry in windows.
  web::Result<std::shared_ptr<platform::BackendWindow>> create_window(
      platform::App&, platform::WindowSpec spec, platform::BackendWindow*,
      platform::WindowCallbacks callbacks) override {
    log_->push_back("create " + spec.definition.label);
    auto window = std::make_shared<FakeWindow>(log_, std::move(spec), std::move(callbacks));
    windows.push_back(window);
    return std::shared_ptr<platform::BackendWindow>(window);
  }
  // One fixed 1920 by 1080 monitor at the origin.
  std::vector<platform::MonitorArea> monitors() override { return {{0, 0, 1920, 1080}}; }
  // Runs tasks first in, first out. A task that posts another only lengthens the same drain,
  // because the queue is checked again after each task.
  void drain() {
    while (!queue_.empty()) {
      // The task is moved out and popped before it runs, so anything it posts goes behind the
      // remaining tasks.
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      fn();
    }
  }

 private:
  std::vector<std::string>* log_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
};

}  // namespace platform_test
