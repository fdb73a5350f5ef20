#include "src/commands.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform/core/app_ref.h"
#include "platform/core/command_args.h"
#include "platform/core/state.h"
#include "platform/core/tasks.h"
#include "platform/core/window.h"
#include "src/drive.h"
#include "src/probe.h"
#include "src/recovery.h"
#include "src/state.h"

namespace shell {

namespace {

enum class Command { None, AppUrl, RetryConnection, MountDrive };

// Exact names: the length first, then the bytes; no trimming, no change of case.
Command command_of(std::string_view name) {
  switch (name.size()) {
    case 16:
      return name == "retry_connection" ? Command::RetryConnection : Command::None;
    case 11:
      return name == "mount_drive" ? Command::MountDrive : Command::None;
    case 7:
      return name == "app_url" ? Command::AppUrl : Command::None;
    default:
      return Command::None;
  }
}

// On the delivering (main) thread: the web application's address as a JSON string.
void answer_app_url(const platform::CommandRequest& request) {
  quarlo::Result<platform::HostWindow> window = platform::command_arg_window(request);
  if (!window) {
    platform::reply_value(request, window.error());
    return;
  }
  platform::AppRef app = window->app();
  if (!app) {
    platform::reply_value(request, quarlo::make_error("the application has ended"));
    return;
  }
  const AppUrl& app_url = platform::lookup_state<AppUrl>(*app);
  platform::reply_value(request, web::url_to_string(app_url.url));
}

// On the delivering (main) thread, which sets the return page: where a retry leads, the page
// whose failure showed the offline page, or else the start page; nothing when the call has no
// application.
std::optional<web::Url> retry_target(const platform::CommandRequest& request) {
  if (!request.app) return std::nullopt;
  return platform::lookup_state<ReturnPage>(*request.app)
      .url.value_or(platform::lookup_state<StartPage>(*request.app).url);
}

// On a worker thread: probe the web application again and, when it answers, take the calling
// window to `target`.
void run_retry_connection(const platform::CommandRequest& request,
                          const std::optional<web::Url>& target) {
  quarlo::Result<platform::HostWindow> window = platform::command_arg_window(request);
  if (!window) {
    platform::reply_value(request, window.error());
    return;
  }
  bool answer = false;
  if (platform::AppRef app = window->app(); app && target) {
    const web::Url& address = platform::lookup_state<AppUrl>(*app).url;
    if (probe_reachability(address)) answer = platform::navigate_webview(*window, *target).ok();
  }
  platform::send_reply(request, platform::CommandReply::ok_json(answer ? "true" : "false"));
}

}  // namespace

bool dispatch_command(platform::CommandRequest request) {
  switch (command_of(request.command)) {
    case Command::RetryConnection: {
      std::optional<web::Url> target = retry_target(request);
      platform::runtime_once_init();
      platform::spawn_task([request = std::move(request), target = std::move(target)] {
        run_retry_connection(request, target);
      });
      return true;
    }
    case Command::MountDrive:
      spawn_mount_drive_task(std::move(request));
      return true;
    case Command::AppUrl:
      answer_app_url(request);
      return true;
    case Command::None:
      return false;
  }
  return false;
}

}  // namespace shell
