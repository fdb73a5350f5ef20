// The command channel: invoke key, origin, permission table, handler, one reply per call.
#include "platform/core/command_channel.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/core/app.h"
#include "platform/core/app_internal.h"
#include "platform/core/assets.h"
#include "platform/core/command_args.h"
#include "platform/core/fatal.h"
#include "platform/core/page_bridge.h"
#include "platform/posix/system_error.h"

namespace platform {
namespace {

// The handler's responder: answers through the transport's once; an unanswered call is answered
// "Command <name> not found" when its last holder lets it go.
class ChannelResponder final : public CommandResponder {
 public:
  // Wraps the transport's responder for one call; command_ is kept only to build the not-found
  // text.
  ChannelResponder(std::string command, std::shared_ptr<CommandResponder> transport)
      : command_(std::move(command)), transport_(std::move(transport)) {}
  // Only the first of respond, drop or this destructor to flip answered_ reaches the transport,
  // whichever thread it runs on; the others do nothing.
  ~ChannelResponder() override {
    if (!answered_.exchange(true)) (void)transport_->respond(not_found());
  }
  bool respond(CommandReply reply) override {
    // A second reply returns false without touching the transport.
    if (answered_.exchange(true)) return false;
    return transport_->respond(std::move(reply));
  }
  void drop() override {
    if (!answered_.exchange(true)) transport_->drop();
  }
  CommandReply not_found() const {
    return CommandReply::error_json(json_quote_string(command_not_found_text(command_)));
  }

 private:
  std::string command_;
  std::shared_ptr<CommandResponder> transport_;
  std::atomic<bool> answered_{false};
};

// Failures found before any handler runs are answered directly on the transport as a JSON-string
// error.
void error_reply(CommandResponder& transport, std::string_view text) {
  (void)transport.respond(CommandReply::error_json(json_quote_string(text)));
}

}  // namespace

// Each byte becomes two lowercase hex digits, high nibble first: 0xa5 gives "a5", so 16 bytes make
// a 32-character key.
InvokeKey::InvokeKey(const std::array<std::uint8_t, 16>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  hex_.reserve(32);
  for (std::uint8_t byte : bytes) {
    hex_ += digits[byte >> 4];
    hex_ += digits[byte & 0x0f];
  }
}

quarlo::Result<InvokeKey> InvokeKey::generate() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked for; the loop keeps reading until all 16 are set,
  // retries on EINTR and returns any other error.
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return posix::system_error("cannot read random bytes", errno);
    }
    filled += static_cast<std::size_t>(got);
  }
  return InvokeKey(bytes);
}

bool InvokeKey::matches(std::string_view candidate) const {
  // Every byte of the key is looked at, whatever the candidate holds.
  unsigned difference = candidate.size() == hex_.size() ? 0u : 1u;
  // A length mismatch alone already makes the result false; the loop still ORs every byte
  // difference instead of stopping at the first one, reading 0 where the candidate is shorter.
  for (std::size_t i = 0; i < hex_.size(); ++i) {
    const unsigned char other = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0;
    difference |= static_cast<unsigned char>(hex_[i]) ^ other;
  }
  return difference == 0;
}

const InvokeKey& process_invoke_key() {
  // The key is generated on first use; a function-local static is initialized once even when
  // threads race, and later calls return the same key. Without random bytes the process stops.
  static const InvokeKey key = [] {
    quarlo::Result<InvokeKey> made = InvokeKey::generate();
    if (!made) fatal_stop("the command channel has no invoke key: " + made.error_text());
    return std::move(made).value();
  }();
  return key;
}

std::optional<PageOrigin> page_origin_from_header(const std::optional<std::string>& header) {
  // A missing, empty or "null" header yields no origin, and route_command then drops the call.
  if (!header || header->empty() || *header == "null") return std::nullopt;
  // The local origin is matched as exact text before URL parsing, because it uses the shell
  // scheme, which the http(s) check below would refuse.
  if (*header == local_page_origin) return PageOrigin::local();
  quarlo::Result<web::Url> url = web::Url::parse(*header);
  if (!url) return std::nullopt;
  const std::string& scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  // An origin, nothing more: no credentials, path, query or fragment.
  if (!url->username().empty() || !url->password().empty() || url->pathname() != "/" ||
      url->query() || url->fragment()) {
    return std::nullopt;
  }
  return PageOrigin::remote(std::move(url).value());
}

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

void route_command(const ChannelTarget& target, const InvokeKey& key, ChannelCall call,
                   std::shared_ptr<CommandResponder> transport) {
  // The checks run in a fixed order: origin, invoke key, permission table, grants, then arguments.
  // The first two drop the call, which leaves the page's promise pending; the later ones answer
  // with an error text.
  std::optional<PageOrigin> origin = page_origin_from_header(call.origin);
  if (!origin) {
    transport->drop();
    return;
  }
  if (!call.invoke_key || !key.matches(*call.invoke_key)) {
    std::fputs("command channel: a call without the right invoke key was refused\n", stderr);
    std::fflush(stderr);
    transport->drop();
    return;
  }
  // Without an application there is no permission table (see route_app_command), so the call is
  // refused with the ACL text.
  if (target.acl == nullptr) {
    error_reply(*transport, acl_refusal_text(call.command));
    return;
  }
  auto grants =
      check_command_call(*target.acl, call.command, call.window_label, call.webview_label, *origin);
  if (!grants) {
    error_reply(*transport, grants.error_text());
    return;
  }

  CommandRequest request;
  // A JSON call with an empty body gets an empty object; other bodies are parsed without
  // exceptions, and a parse failure is answered as invalid args. Byte payloads are moved in
  // unparsed.
  if (call.json_body) {
    if (call.body.empty()) {
      request.arguments = nlohmann::json::object();
    } else {
      nlohmann::json arguments = nlohmann::json::parse(call.body.begin(), call.body.end(), nullptr,
                                                       /*allow_exceptions=*/false);
      if (arguments.is_discarded()) {
        error_reply(*transport, "invalid args for command `" + call.command +
                                    "`: the arguments are not a JSON text");
        return;
      }
      request.arguments = std::move(arguments);
    }
  } else {
    request.arguments = std::move(call.body);
  }
  // Each granted entry is copied, so the request holds values rather than pointers into the table.
  for (const CommandGrant* grant : grants.value()) request.grants.push_back(*grant);
  // Copied rather than moved, because call.command is moved into the responder below.
  request.command = call.command;
  request.window_label = std::move(call.window_label);
  request.webview_label = std::move(call.webview_label);
  request.app = target.app;
  // The handler gets shared ownership; if every holder lets go without replying, the destructor
  // answers not found.
  auto responder = std::make_shared<ChannelResponder>(std::move(call.command), transport);
  request.responder = responder;

  // A handler that is absent, empty or returns false has not taken the call, which is answered not
  // found at once; the destructor then sends nothing.
  const bool taken =
      target.handler != nullptr && *target.handler && (*target.handler)(std::move(request));
  if (!taken) (void)responder->respond(responder->not_found());
}

void route_app_command(const AppRef& app, ChannelCall call,
                       std::shared_ptr<CommandResponder> transport) {
  // An empty handle leaves acl and handler null, so route_command refuses the call after its
  // origin and key checks.
  ChannelTarget target;
  if (app) {
    target.acl = &app->context().command_acl;
    target.handler = &app->impl().command_handler;
    target.app = app;
  }
  route_command(target, process_invoke_key(), std::move(call), std::move(transport));
}

// Builds the page script that installs a frozen, non-writable global with invoke_command. That
// function POSTs to the endpoint plus the URL-encoded command name with the key in a header. It
// resolves on status 200 with the parsed body (null when empty) and rejects otherwise.
std::string bridge_script(std::string_view endpoint, const InvokeKey& key) {
  const std::string global(kPageBridgeGlobal);
  std::string script = R"JS((() => {
  "use strict";
  // Everything the bridge uses is taken now, before any script of the page runs, so that a page
  // cannot watch the calls (and their key) by replacing globals later.
  const fetchPage = window.fetch.bind(window);
  const call = Function.prototype.call;
  const then = call.bind(Promise.prototype.then);
  const responseText = call.bind(Response.prototype.text);
  const responseStatus = call.bind(Object.getOwnPropertyDescriptor(Response.prototype, "status").get);
  const { create, freeze, defineProperty } = Object;
  const { parse, stringify } = JSON;
  const isView = ArrayBuffer.isView;
  const PromiseType = Promise, ArrayBufferType = ArrayBuffer, StringType = String;
  const encode = encodeURIComponent;
  const endpoint = @ENDPOINT@;
  const key = @KEY@;

  function invoke_command(name, args = {}, options) {
    void options;
    return new PromiseType((resolve, reject) => {
      // Objects without a prototype: reading their members runs no getter of the page.
      const headers = create(null);
      headers[@HEADER@] = key;
      let body;
      if (args instanceof ArrayBufferType || isView(args)) {
        headers["Content-Type"] = "application/octet-stream";
        body = args;
      } else {
        headers["Content-Type"] = "application/json";
        body = stringify(args === undefined ? {} : args);
      }
      const init = create(null);
      init.method = "POST";
      init.headers = headers;
      init.body = body;
      init.mode = "cors";
      init.credentials = "omit";
      init.cache = "no-store";
      let pending;
      try {
        pending = fetchPage(endpoint + encode(StringType(name)), init);
      } catch (error) {
        reject(error);
        return;
      }
      then(pending, (response) => {
        const status = responseStatus(response);
        then(responseText(response), (text) => {
          let value;
          try {
            value = text === "" ? null : parse(text);
          } catch (error) {
            reject(text);
            return;
          }
          if (status === 200) resolve(value); else reject(value);
        }, (error) => reject(error));
      }, () => {
        // The channel gave no answer (a refused call): the call stays pending.
      });
    });
  }

  const bridge = create(null);
  defineProperty(bridge, "invoke_command", { value: invoke_command, enumerable: true });
  defineProperty(window, @GLOBAL@, { value: freeze(bridge), writable: false, configurable: false });
})();
)JS";
  // Replaces only the first occurrence; each placeholder appears once in the template.
  auto replace = [&script](std::string_view placeholder, const std::string& value) {
    const std::size_t at = script.find(placeholder);
    if (at != std::string::npos) script.replace(at, placeholder.size(), value);
  };
  // Each value is inserted as a JSON string literal, which JavaScript reads as a string with its
  // quotes and escapes intact.
  replace("@ENDPOINT@", json_quote_string(endpoint));
  replace("@KEY@", json_quote_string(key.hex()));
  replace("@HEADER@", json_quote_string(kInvokeKeyHeader));
  replace("@GLOBAL@", json_quote_string(global));
  return script;
}

}  // namespace platform
