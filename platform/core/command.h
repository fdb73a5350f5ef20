// A page's command call as the application's command handler sees it, and its one reply.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/acl.h"
#include "platform/core/app_ref.h"

namespace platform {

// The answer to one call: ok with a JSON body, or an error with a JSON value.
struct CommandReply {
  enum class Kind { Ok, Error };
  Kind kind = Kind::Ok;
  std::string body;  // JSON text

  static CommandReply ok_json(std::string json) { return {Kind::Ok, std::move(json)}; }
  static CommandReply error_json(std::string json) { return {Kind::Error, std::move(json)}; }
  // An error whose value is `text` as a JSON string.
  static CommandReply error_text(std::string_view text) {
    return {Kind::Error, nlohmann::json(std::string(text)).dump()};
  }
};

// Delivers a call's reply to the calling page; a call is answered once, later replies are dropped.
// The transport implements it for each call, and the command channel hands the handler one that
// answers "Command <name> not found" when the handler lets the call go unanswered. Any thread.
class CommandResponder {
 public:
  virtual ~CommandResponder() = default;
  // False when the call had been answered or dropped already.
  virtual bool respond(CommandReply reply) = 0;
  // Ends the call without an answer the page could read.
  virtual void drop() = 0;
};

struct CommandRequest {
  std::string command;  // the name as the page sent it
  // The call's arguments: JSON (an object keyed by argument name, as pages send it) or raw bytes.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> arguments = nlohmann::json::object();
  std::string window_label;                     // the calling window
  std::string webview_label;                    // the calling web view
  AppRef app;                                   // the calling web view's application
  std::shared_ptr<CommandResponder> responder;  // answers the call, once
  std::vector<CommandGrant> grants;             // the permissions that let the call in
};

}  // namespace platform
