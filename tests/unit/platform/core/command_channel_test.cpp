/*
 * Drives route_command directly with a ChannelTarget built from a small ACL and a handler,
 * recording what reaches the transport through FakeSink. A call passes four checks in turn: a
 * usable origin, the invoke key, the ACL match of command, origin and window, then the handler.
 * The tests show which checks drop a call silently and which answer with an error. Channel builds
 * a fresh ACL and handler for each case, and tests that need other behaviour replace its handler
 * field before calling.
 */
#include "platform/core/command_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/command_args.h"

namespace {

using nlohmann::json;
using platform::ChannelCall;
using platform::CommandReply;
using platform::CommandRequest;

// Records what the channel gave the transport for one call.
struct FakeSink final : platform::CommandResponder {
  std::vector<CommandReply> replies;
  int drops = 0;
  bool respond(CommandReply reply) override {
    replies.push_back(std::move(reply));
    return true;
  }
  // Counting drops lets a test tell a silent drop (one drop, no replies) from a refusal (a single
  // Error reply).
  void drop() override { ++drops; }
};

// The last byte makes hex() end in lowercase ff, which the wrong-key test compares against an
// uppercase spelling.
const platform::InvokeKey kKey(std::array<std::uint8_t, 16>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                                            13, 14, 15, 0xff});

// The program's table: app_url and retry_connection from local pages, mount_drive from the web
// application's https origin, each in window "main".
platform::CommandAcl program_acl() {
  platform::CommandAcl acl;
  acl.has_app_manifest = true;
  // The result is checked with EXPECT, so a pattern that fails to compile is reported by whichever
  // test builds the ACL.
  auto pattern = platform::compile_url_pattern("https://localhost");
  EXPECT_TRUE(pattern.ok());
  for (const char* command : {"app_url", "mount_drive", "retry_connection"}) {
    platform::CommandGrant grant;
    // Only mount_drive is tied to the https origin, and the other two commands get the local-page
    // context, so each command is refused from the other kind of page.
    grant.context = std::string_view(command) == "mount_drive"
                        ? platform::GrantContext::remote_origin(pattern.value())
                        : platform::GrantContext::local();
    // Every grant admits only windows matching the glob main.
    grant.windows.push_back(web::compile_glob("main").value());
    acl.allowed[command].push_back(std::move(grant));
  }
  return acl;
}

struct Channel {
  platform::CommandAcl acl = program_acl();
  std::vector<std::string> handled;  // "<command> <window>" of every call the handler saw
  // When false, the handler still takes the call but never replies.
  bool answer_at_once = true;
  // The lambda captures this, so a Channel must stay where it was built: a copy would keep calling
  // into the original. The name unserved returns false without replying.
  platform::CommandHandler handler = [this](CommandRequest request) {
    handled.push_back(request.command + " " + request.window_label);
    if (request.command == "unserved") return false;
    if (answer_at_once) platform::send_reply(request, CommandReply::ok_json("\"done\""));
    return true;
  };

  // The defaults give a call from window main with the right key and an empty JSON object. The web
  // view label always equals the window label, so the caller is the window's own web view.
  std::shared_ptr<FakeSink> call(std::string command, std::optional<std::string> origin,
                                 std::string window = "main",
                                 std::optional<std::string> key = kKey.hex(),
                                 std::string body = "{}") {
    ChannelCall c;
    c.command = std::move(command);
    c.origin = std::move(origin);
    c.invoke_key = std::move(key);
    c.body.assign(body.begin(), body.end());
    c.window_label = window;
    c.webview_label = window;
    auto sink = std::make_shared<FakeSink>();
    platform::ChannelTarget target{&acl, &handler, {}};
    // By the time route_command returns, a handler that answers at once has already replied
    // through the sink.
    platform::route_command(target, kKey, std::move(c), sink);
    return sink;
  }
};

std::string error_text(const FakeSink& sink) {
  if (sink.replies.size() != 1 || sink.replies[0].kind != CommandReply::Kind::Error)
    return "<none>";
  return json::parse(sink.replies[0].body).get<std::string>();
}

TEST(CommandChannel, RoutesByTheTableAndTheCallingPage) {
  const std::string local(platform::local_page_origin);
  struct Case {
    const char* command;
    std::optional<std::string> origin;
    const char* window;
    bool reaches_handler;
  } cases[] = {
      {"app_url", local, "main", true},
      {"retry_connection", local, "main", true},
      {"mount_drive", local, "main", false},
      {"mount_drive", "https://localhost", "main", true},
      {"mount_drive", "https://localhost:443", "main", true},
      {"app_url", "https://localhost", "main", false},
      {"retry_connection", "https://localhost", "main", false},
      {"mount_drive", "https://localhost:8443", "main", false},
      {"mount_drive", "http://localhost", "main", false},
      {"mount_drive", "https://dav.localhost", "main", false},
      {"mount_drive", "https://localhost.evil", "main", false},
      {"app_url", local, "other", false},
      {"mount_drive", "https://localhost", "other", false},
      {"mount_drive", "https://localhost", "", false},  // a web view of no window
      {"APP_URL", local, "main", false},
      {"no_such_command", local, "main", false},
      {"no_such_command", "https://localhost", "main", false},
      {"plugin:opener|open_url", local, "main", false},
      {"plugin:opener|open_url", "https://localhost", "main", false},
  };
  for (const Case& c : cases) {
    // A fresh Channel per case keeps handled empty at the start of each case.
    Channel channel;
    auto sink = channel.call(c.command, c.origin, c.window);
    const std::string what =
        std::string(c.command) + " from " + c.origin.value_or("-") + " in " + c.window;
    EXPECT_EQ(sink->drops, 0) << what;
    ASSERT_EQ(sink->replies.size(), 1u) << what;
    if (c.reaches_handler) {
      EXPECT_EQ(channel.handled, std::vector<std::string>{std::string(c.command) + " main"})
          << what;
      EXPECT_EQ(sink->replies[0].body, "\"done\"") << what;
    } else {
      EXPECT_TRUE(channel.handled.empty()) << what;
      EXPECT_EQ(error_text(*sink), "Command " + std::string(c.command) + " not allowed by ACL")
          << what;
    }
  }
}

// Missing, empty, opaque, malformed, file and other-scheme origins are dropped, as are origins
// carrying a path or user info. They get no reply and nothing on standard error. The key is passed
// as none, so the empty error output shows the origin check runs before the key check.
TEST(CommandChannel, CallsWithoutAUsableOriginAreDroppedBeforeAnything) {
  for (std::optional<std::string> origin :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("null"), std::optional<std::string>("not a url"),
        std::optional<std::string>("file:///"),
        std::optional<std::string>("shell://other.localhost"),
        std::optional<std::string>("https://localhost/page"),
        std::optional<std::string>("https://user@localhost")}) {
    Channel channel;
    testing::internal::CaptureStderr();
    auto sink = channel.call("mount_drive", origin, "main", std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << origin.value_or("<none>");
    EXPECT_EQ(sink->drops, 1) << origin.value_or("<none>");
    EXPECT_TRUE(sink->replies.empty());
    EXPECT_TRUE(channel.handled.empty());
  }
}

// A missing or empty key, one a digit short or long, uppercase digits, and a wrong last byte all
// fail. Each failure writes exactly one newline-terminated line and drops the call unanswered.
TEST(CommandChannel, AWrongKeyGetsNoReplyAndOneLineOnStandardError) {
  for (std::optional<std::string> key :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>(kKey.hex().substr(0, 31)),
        std::optional<std::string>(kKey.hex() + "0"),
        std::optional<std::string>("0102030405060708090a0b0c0d0e0fFF"),  // case counts
        std::optional<std::string>("0102030405060708090a0b0c0d0e0f00")}) {
    Channel channel;
    testing::internal::CaptureStderr();
    auto sink = channel.call("app_url", std::string(platform::local_page_origin), "main", key);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
    EXPECT_EQ(written.back(), '\n');
    EXPECT_EQ(sink->drops, 1);
    EXPECT_TRUE(sink->replies.empty());
    EXPECT_TRUE(channel.handled.empty());
  }
}

TEST(CommandChannel, EveryPassingCallIsAnsweredExactlyOnce) {
  const std::string local(platform::local_page_origin);
  {  // The handler does not serve the name.
    Channel channel;
    // Copying the app_url grants lets unserved pass the ACL, so it is the handler's false return
    // that gets answered.
    channel.acl.allowed["unserved"] = channel.acl.allowed["app_url"];
    auto sink = channel.call("unserved", local);
    EXPECT_EQ(error_text(*sink), "Command unserved not found");
  }
  {  // The handler answers twice: the second answer is dropped.
    Channel channel;
    channel.handler = [](CommandRequest request) {
      // respond returns false for every answer after the first, and the first answer stands even
      // though the handler then returns false.
      EXPECT_TRUE(request.responder->respond(CommandReply::ok_json("1")));
      EXPECT_FALSE(request.responder->respond(CommandReply::ok_json("2")));
      return false;  // and even says it did not take the call
    };
    auto sink = channel.call("app_url", local);
    ASSERT_EQ(sink->replies.size(), 1u);
    EXPECT_EQ(sink->replies[0].body, "1");
  }
  {  // The handler takes the call and loses it: the last responder answers.
    Channel channel;
    // No reply is sent, and the request copy is destroyed when the handler returns; the sink still
    // gets the same not-found text as an unserved name.
    channel.answer_at_once = false;
    auto sink = channel.call("app_url", local);
    EXPECT_EQ(error_text(*sink), "Command app_url not found");
  }
  {  // A task answers later from another thread.
    Channel channel;
    std::thread worker;
    channel.handler = [&worker](CommandRequest request) {
      // Moving the request into the thread keeps its responder alive until the reply is sent. join
      // comes before the checks so the reply has arrived.
      worker = std::thread([request = std::move(request)] {
        platform::send_reply(request, CommandReply::ok_json("true"));
      });
      return true;
    };
    auto sink = channel.call("retry_connection", local);
    worker.join();
    ASSERT_EQ(sink->replies.size(), 1u);
    EXPECT_EQ(sink->replies[0].body, "true");
  }
}

// A JSON body reaches the handler parsed, and an empty JSON body becomes an empty object. A bytes
// call passes its bytes untouched, and malformed JSON is answered with an error before the handler
// sees it.
TEST(CommandChannel, HandsTheArgumentsOnAsJsonOrBytes) {
  const std::string local(platform::local_page_origin);
  Channel channel;
  std::vector<CommandRequest> seen;
  channel.handler = [&seen](CommandRequest request) {
    seen.push_back(request);
    return true;
  };
  (void)channel.call("mount_drive", "https://localhost", "main", kKey.hex(), "{\"driveLetter\":5}");
  (void)channel.call("mount_drive", "https://localhost", "main", kKey.hex(), "");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<json>(seen[0].arguments), (json{{"driveLetter", 5}}));
  EXPECT_EQ(std::get<json>(seen[1].arguments), json::object());
  // mount_drive has a single grant in the table, and it is passed on with the request.
  EXPECT_EQ(seen[0].grants.size(), 1u);
  // driveLetter holds the number 5, so the optional-string reader fails on it.
  EXPECT_FALSE(platform::command_arg_optional_string(seen[0], "mount_drive", "driveLetter").ok());

  ChannelCall bytes;
  bytes.command = "mount_drive";
  bytes.origin = "https://localhost";
  bytes.invoke_key = kKey.hex();
  // With json_body false the body is passed on as bytes instead of being parsed, so 0x00 0xff
  // arrives unchanged.
  bytes.json_body = false;
  bytes.body = {0x00, 0xff};
  bytes.window_label = bytes.webview_label = "main";
  platform::ChannelTarget target{&channel.acl, &channel.handler, {}};
  platform::route_command(target, kKey, std::move(bytes), std::make_shared<FakeSink>());
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(seen[2].arguments),
            (std::vector<std::uint8_t>{0x00, 0xff}));

  auto sink = channel.call("mount_drive", "https://localhost", "main", kKey.hex(), "{nope");
  // Still three: the malformed body never reached the handler.
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(error_text(*sink),
            "invalid args for command `mount_drive`: the arguments are not a JSON text");
}

// hex() writes each byte as two lowercase digits, in order. Eight fresh keys are distinct, 32
// digits long, and each matches its own hex. process_invoke_key returns the same object on every
// call.
TEST(InvokeKey, SixteenRandomBytesAsHexAfreshEachTime) {
  EXPECT_EQ(kKey.hex(), "0102030405060708090a0b0c0d0e0fff");
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = platform::InvokeKey::generate();
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(key->hex().size(), 32u);
    EXPECT_EQ(key->hex().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(key->matches(key->hex()));
    keys.insert(key->hex());
  }
  EXPECT_EQ(keys.size(), 8u);
  EXPECT_EQ(&platform::process_invoke_key(), &platform::process_invoke_key());
}

// The generated script embeds the key and the endpoint as quoted strings, names the header, and
// defines the global with defineProperty.
TEST(BridgeScript, CarriesTheKeyEndpointAndAFixedGlobal) {
  const std::string script = platform::bridge_script("ipc://localhost/", kKey);
  EXPECT_NE(script.find("\"0102030405060708090a0b0c0d0e0fff\""), std::string::npos);
  EXPECT_NE(script.find("\"ipc://localhost/\""), std::string::npos);
  EXPECT_NE(script.find("\"X-Invoke-Key\""), std::string::npos);
  EXPECT_NE(script.find("defineProperty(window, \"__PLATFORM_BRIDGE__\""), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);  // every placeholder filled
}

}  // namespace
