// What command handlers take from a call, and how they answer it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/app_ref.h"
#include "platform/core/command.h"
#include "platform/core/window.h"
#include "quarlo/result.h"

namespace platform {

// The calling window, or an error when the calling web view is not a HostWindow.
quarlo::Result<HostWindow> command_arg_window(const CommandRequest& request);
// The calling web view's application.
AppRef command_arg_app(const CommandRequest& request);
// The optional string argument `key`: nothing when the arguments are no JSON object, lack the key
// or hold null; the text for a JSON string; otherwise the error
// "invalid args `key` for command `command`: " + the reason.
quarlo::Result<std::optional<std::string>> command_arg_optional_string(
    const CommandRequest& request, std::string_view command, std::string_view key);
// The text as a JSON string.
std::string json_quote_string(std::string_view text);
// Delivers the reply to the calling page, once.
void send_reply(const CommandRequest& request, CommandReply reply);
// Ok: the text as a JSON string; error: an error reply whose value is the error text as a JSON
// string.
void reply_value(const CommandRequest& request, const quarlo::Result<std::string>& value);

}  // namespace platform
