// A page's command call as the application's command handler sees it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace platform {

struct CommandRequest {
  std::string command;                                     // e.g. "app_url"
  nlohmann::json arguments = nlohmann::json::object();     // the call's JSON arguments
  std::string window_label;                                // the calling window
  std::string webview_label;                               // the calling web view
};

}  // namespace platform
