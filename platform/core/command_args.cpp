// What command handlers take from a call, and how they answer it.
#include "platform/core/command_args.h"

#include <variant>

#include "platform/core/app_ref.h"
#include "platform/core/fatal.h"
#include "platform/core/window.h"

namespace platform {
namespace {

// Builds the shared error prefix: key "path", command "open" and reason "x" give "invalid args
// `path` for command `open`: x".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += reason;
  return text;
}

}  // namespace

web::Result<HostWindow> command_arg_window(const CommandRequest& request) {
  // Only a window's own web view shares the window's label; any other calling web view is refused
  // before the window lookup.
  if (request.webview_label != request.window_label) {
    return web::make_error("the calling web view `" + request.webview_label +
                           "` is not the web view of a window");
  }
  std::optional<HostWindow> window = get_host_window(request.app, request.window_label);
  if (!window) {
    return web::make_error("the calling web view `" + request.webview_label +
                           "` is not the web view of a window");
  }
  return *window;
}

AppRef command_arg_app(const CommandRequest& request) { return request.app; }

web::Result<std::optional<std::string>> command_arg_optional_string(const CommandRequest& request,
                                                                    std::string_view command,
                                                                    std::string_view key) {
  const auto* arguments = std::get_if<nlohmann::json>(&request.arguments);
  if (arguments == nullptr) {
    std::string reason = "command ";
    reason += command;
    reason += " expected a value for key ";
    reason += key;
    reason += " but the IPC call used a bytes payload";
    return web::make_error(invalid_args(key, command, reason));
  }
  // Non-object JSON, such as an array or a number, is treated like a missing key rather than as an
  // error.
  if (!arguments->is_object()) return std::optional<std::string>();
  auto it = arguments->find(key);
  if (it == arguments->end() || it->is_null()) return std::optional<std::string>();
  if (it->is_string()) return std::optional<std::string>(it->get<std::string>());
  std::string reason = "invalid type: ";
  reason += it->type_name();
  reason += ", expected a string";
  return web::make_error(invalid_args(key, command, reason));
}

// Produces compact output (indent -1) without ASCII escaping, so valid non-ASCII text stays as
// UTF-8 bytes.
std::string json_quote_string(std::string_view text) {
  // Invalid UTF-8 becomes U+FFFD instead of failing: names and texts come from pages and programs.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void send_reply(const CommandRequest& request, CommandReply reply) {
  // A request without a responder goes unanswered here, and the false that respond returns for an
  // already answered call is ignored.
  if (request.responder) (void)request.responder->respond(std::move(reply));
}

void reply_value(const CommandRequest& request, const web::Result<std::string>& value) {
  if (value) {
    send_reply(request, CommandReply::ok_json(json_quote_string(value.value())));
  } else {
    // The error text is wrapped as a JSON string, so the page receives a string value as the
    // rejection.
    send_reply(request, CommandReply::error_json(json_quote_string(value.error_text())));
  }
}

}  // namespace platform
