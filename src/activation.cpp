#include "src/activation.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "platform/core/app_ref.h"
#include "platform/core/events.h"
#include "platform/core/state.h"
#include "platform/core/window.h"
#include "src/drive.h"
#include "src/state.h"

namespace shell {

namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kOpenHost = "open";
constexpr std::string_view kDriveHost = "drive";
constexpr std::string_view kMountPath = "/mount";

}  // namespace

void handle_second_instance(platform::AppRef app, std::vector<std::string> args, std::string cwd) {
  // The arguments were the LinkSchemeReceiver's; the shell only brings the window forward.
  (void)args;
  (void)cwd;
  std::optional<platform::HostWindow> window = platform::get_host_window(app, kMainWindow);
  if (!window) return;
  // Each runs even when the one before failed.
  (void)platform::unminimize_window(*window);
  (void)platform::show_window(*window);
  (void)platform::focus_window(*window);
}

std::optional<std::vector<web::Url>> decode_url_list(std::string_view payload) {
  // Strict RFC 8259: no comments, nothing but white space after the value, valid UTF-8.
  nlohmann::json document = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_array()) return std::nullopt;
  std::vector<web::Url> urls;
  urls.reserve(document.size());
  for (const nlohmann::json& entry : document) {
    if (!entry.is_string()) return std::nullopt;
    quarlo::Result<web::Url> url = web::Url::parse(entry.get_ref<const std::string&>());
    if (!url) return std::nullopt;
    urls.push_back(std::move(url).value());
  }
  return urls;
}

web::Url open_link_target(const web::Url& app_url, const web::Url& link) {
  web::Url target = app_url;
  // The link's path as it serializes: from its start up to "?", "#" or the end.
  web::url_set_path(target, link.pathname());
  const std::optional<std::string>& query = link.query();
  web::url_set_query(target, query ? std::optional<std::string_view>(*query) : std::nullopt);
  return target;
}

LinkAction link_action(platform::App& app, const web::Url& link) {
  LinkAction action;
  // The scheme is "quarlo", which is not special: its host is opaque and keeps its case.
  if (!link.has_host()) return action;
  const std::string& host = *link.serialized_host();
  if (host == kOpenHost) {
    action.open = open_link_target(platform::lookup_state<AppUrl>(app).url, link);
  } else if (host == kDriveHost && link.pathname() == kMountPath) {
    action.mount_drive = true;
  }
  return action;
}

void act_on_link(const platform::AppRef& app, const platform::HostWindow& window,
                 const LinkAction& action) {
  if (action.open) (void)platform::navigate_webview(window, *action.open);
  // Puts the mount on the TaskRunner and returns at once; its outcome is its own.
  if (action.mount_drive) mount_drive_in_background(platform::clone_app_ref(*app));
  (void)platform::focus_window(window);
}

void handle_deep_link(const platform::AppRef& app, const platform::Event& event) {
  std::optional<std::vector<web::Url>> links = decode_url_list(event.payload);
  if (!links) return;
  for (const web::Url& link : *links) {
    std::optional<platform::HostWindow> window = platform::get_host_window(app, kMainWindow);
    if (!window) continue;
    act_on_link(app, *window, link_action(*app, link));
  }
}

}  // namespace shell
