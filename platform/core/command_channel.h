// The command channel: page calls arrive from a backend's transport, pass the invoke key, the
// page's origin and the permission table, and reach the application's command handler; every call
// that passes the key gets exactly one reply. Backend-neutral.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/command.h"

namespace platform {

// The per-start secret that every call must carry: 16 random bytes as 32 lower-case hex digits.
class InvokeKey {
 public:
  explicit InvokeKey(const std::array<std::uint8_t, 16>& bytes);
  // From the operating system's random source; an error when it cannot be read.
  static web::Result<InvokeKey> generate();
  const std::string& hex() const { return hex_; }
  // Constant-time comparison with the key a call carries.
  bool matches(std::string_view candidate) const;

 private:
  std::string hex_;
};

// The key of this process, made at first use; a fatal stop when no random bytes can be had.
const InvokeKey& process_invoke_key();

// The request header that carries the key.
inline constexpr std::string_view kInvokeKeyHeader = "X-Invoke-Key";

// One call as the transport received it.
struct ChannelCall {
  std::string command;                    // decoded from the address
  std::optional<std::string> origin;      // the request's Origin header, as sent by the engine
  std::optional<std::string> invoke_key;  // the key header
  bool json_body = true;                  // false: the body is raw bytes
  std::vector<std::uint8_t> body;
  std::string window_label;  // empty when the web view belongs to no window
  std::string webview_label;
};

// The calling page's origin from the Origin header: local for the local page origin, remote for an
// http(s) origin; none for a missing, "null", opaque or unparsable one.
std::optional<PageOrigin> page_origin_from_header(const std::optional<std::string>& header);

// What the channel needs of the application.
struct ChannelTarget {
  const CommandAcl* acl = nullptr;
  const CommandHandler* handler = nullptr;
  AppRef app;
};

// Routes one call: origin (a call without a usable origin is dropped before anything else), the
// key (a wrong key is dropped with one line on standard error), the permission table (a refusal is
// answered "Command <name> not allowed by ACL"), the arguments, then the handler ("Command <name>
// not found" when it does not take the call). `key` is the process key outside tests.
void route_command(const ChannelTarget& target, const InvokeKey& key, ChannelCall call,
                   std::shared_ptr<CommandResponder> transport);

// Routes a call to the running application's table and handler with the process key.
void route_app_command(const AppRef& app, ChannelCall call,
                       std::shared_ptr<CommandResponder> transport);

// The page script that defines the bridge global for calls posted to `endpoint` (the channel's
// address up to and including the "/" before the command name), carrying `key`.
std::string bridge_script(std::string_view endpoint, const InvokeKey& key);

// "Command <name> not found".
std::string command_not_found_text(std::string_view command);

}  // namespace platform
