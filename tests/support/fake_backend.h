// A windowing backend without a display, for tests that drive the platform through its public
// interface. Windows keep a placement that the test can change and record what the platform asked
// of them; with a log, the backend and its windows also write each request to it, in order.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/normal_rectangle.h"
#include "platform/core/window.h"

namespace quarlo_test {

class FakeWindow final : public platform::BackendWindow {
 public:
  // `log` may be null: nothing is written then.
  FakeWindow(std::vector<std::string>* log, platform::WindowSpec spec,
             platform::WindowCallbacks callbacks)
      : spec(std::move(spec)), callbacks(std::move(callbacks)), log_(log) {
    current.width = static_cast<std::uint32_t>(this->spec.definition.width);
    current.height = static_cast<std::uint32_t>(this->spec.definition.height);
    current.x = 100;
    current.y = 50;
    current.visible = this->spec.definition.visible;
    current.decorated = this->spec.definition.decorations;
  }
  void present_initially() override {
    presented = true;
    write("present " + spec.definition.label);
  }
  void show() override { write("show " + spec.definition.label); }
  void unminimize() override { write("unminimize " + spec.definition.label); }
  void focus() override { write("focus " + spec.definition.label); }
  void navigate(const web::Url& url) override { write("navigate " + url.href()); }
  platform::PhysicalPlacement placement() const override { return current; }
  void apply_placement(const platform::PhysicalPlacement& p) override {
    applied.push_back(p);
    if (presented) applied_after_present = true;
    current = p;
  }
  bool alive() const override { return open; }
  std::optional<platform::NormalRectangle> normal_rectangle() const override { return normal; }

  // The user closes the window.
  void close() {
    callbacks.closing();
    open = false;
  }

  platform::WindowSpec spec;
  platform::WindowCallbacks callbacks;
  platform::PhysicalPlacement current;
  std::optional<platform::NormalRectangle>
      normal;  // what a tracking backend reports; none: untracked
  std::vector<platform::PhysicalPlacement> applied;
  bool presented = false;
  bool applied_after_present = false;
  bool open = true;

 private:
  void write(std::string line) {
    if (log_ != nullptr) log_->push_back(std::move(line));
  }
  std::vector<std::string>* log_;
};

// How post() runs its work: at once on the calling thread, or queued for the loop (run() and
// drain()) as the main thread would see it.
enum class Posting { at_once, queued };

class FakeBackend final : public platform::Backend {
 public:
  explicit FakeBackend(std::vector<std::string>* log = nullptr, Posting posting = Posting::at_once)
      : log_(log), posting_(posting) {}

  web::Result<void> init(const platform::AppContext&) override {
    write("loop created");
    return {};
  }
  // Runs `ready`, the queued work, then `in_loop`, then the queued work until quit() or until
  // nothing is left that could close a window.
  void run(std::function<void()> ready) override {
    ready();
    drain();
    if (in_loop) in_loop(*this);
    while (!quit_called && !queue_.empty()) drain();
    write(quit_called ? "loop ended" : "loop idle");
  }
  void quit() override { quit_called = true; }
  bool post(std::function<void()> fn) override {
    if (refused_posts.contains(posts++)) return false;
    if (posting_ == Posting::at_once) {
      fn();
    } else {
      queue_.push_back(std::move(fn));
    }
    return true;
  }
  web::Result<std::shared_ptr<platform::BackendWindow>> create_window(
      platform::App&, platform::WindowSpec spec, platform::BackendWindow*,
      platform::WindowCallbacks callbacks) override {
    write("create " + spec.definition.label);
    auto window = std::make_shared<FakeWindow>(log_, std::move(spec), std::move(callbacks));
    windows.push_back(window);
    return std::shared_ptr<platform::BackendWindow>(window);
  }
  std::vector<platform::MonitorArea> monitors() override { return monitor_list; }

  // Runs the queued work, and the work that it queues, until none is left.
  void drain() {
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.pop_front();
      fn();
    }
  }

  // Runs after the ready step, inside the loop (e.g. to close windows).
  std::function<void(FakeBackend&)> in_loop;
  std::vector<std::shared_ptr<FakeWindow>> windows;
  std::vector<platform::MonitorArea> monitor_list{{0, 0, 1920, 1080}};
  // The posts so far, and those (counted from 0) that the loop refuses as a loop that has ended.
  int posts = 0;
  std::set<int> refused_posts;
  bool quit_called = false;

 private:
  void write(std::string line) {
    if (log_ != nullptr) log_->push_back(std::move(line));
  }
  std::vector<std::string>* log_;
  Posting posting_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace quarlo_test
