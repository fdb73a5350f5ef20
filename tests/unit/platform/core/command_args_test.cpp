/*
 * Exercises the helpers that read command arguments and send replies. Requests are built by hand
 * with mount_drive as the command, with arguments given as a JSON value or a byte vector. A
 * Recorder serves as responder and keeps each reply. The window test builds an app with a window
 * labelled main through the platform's testing helpers, so command_arg_window can look that window
 * up by label.
 */
#include "platform/core/command_args.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/testing.h"

namespace {

using nlohmann::json;
using platform::CommandReply;
using platform::CommandRequest;

// Accepts every reply and reports it as taken, so repeated replies all show up in replies.
struct Recorder final : platform::CommandResponder {
  std::vector<CommandReply> replies;
  bool respond(CommandReply reply) override {
    replies.push_back(std::move(reply));
    return true;
  }
  void drop() override {}  // only the channel drops a call
};

CommandRequest json_request(json arguments) {
  CommandRequest request;
  request.command = "mount_drive";
  request.arguments = std::move(arguments);
  return request;
}

// Every test reads the same key, so each error text names mount_drive and driveLetter.
web::Result<std::optional<std::string>> drive_letter(const CommandRequest& request) {
  return platform::command_arg_optional_string(request, "mount_drive", "driveLetter");
}

// A missing key, a null value, a key differing only in case, and arguments that are not an object
// all give no value and no error. An empty or non-ASCII string comes back unchanged, spaces
// included.
TEST(CommandArgs, OptionalStringTakesStringsAndTreatsAbsenceAsNone) {
  struct Case {
    json arguments;
    std::optional<std::string> expected;
  } cases[] = {
      {json::object(), std::nullopt},
      {json{{"driveLetter", nullptr}}, std::nullopt},
      {json{{"driveletter", "X"}}, std::nullopt},  // keys compare exactly
      {json::array({"X"}), std::nullopt},          // arguments that are no object
      {json("X"), std::nullopt},
      {json{{"driveLetter", "x:"}}, "x:"},
      {json{{"driveLetter", ""}}, ""},
      {json{{"driveLetter", " Ä "}}, " Ä "},
  };
  for (const Case& c : cases) {
    auto letter = drive_letter(json_request(c.arguments));
    ASSERT_TRUE(letter.ok()) << c.arguments.dump();
    EXPECT_EQ(letter.value(), c.expected) << c.arguments.dump();
  }
}

// A present key of another type fails, and the message names the JSON type found; integers and
// fractions both report number.
TEST(CommandArgs, OptionalStringNamesTheWrongType) {
  struct Case {
    json value;
    const char* found;
  } cases[] = {
      {json(5), "number"},
      {json(-2.5), "number"},
      {json(true), "boolean"},
      {json::array({"N"}), "array"},
      {json{{"letter", "N"}}, "object"},
  };
  for (const Case& c : cases) {
    auto letter = drive_letter(json_request(json{{"driveLetter", c.value}}));
    ASSERT_FALSE(letter.ok()) << c.value.dump();
    EXPECT_EQ(letter.error_text(),
              std::string("invalid args `driveLetter` for command `mount_drive`: "
                          "invalid type: ") +
                  c.found + ", expected a string");
  }
}

// Byte arguments are refused for a named key, and the message repeats both the command and the
// key.
TEST(CommandArgs, OptionalStringRefusesABytesPayload) {
  CommandRequest request;
  request.arguments = std::vector<std::uint8_t>{'N'};
  auto letter = drive_letter(request);
  ASSERT_FALSE(letter.ok());
  EXPECT_EQ(letter.error_text(),
            "invalid args `driveLetter` for command `mount_drive`: command mount_drive expected a "
            "value for key driveLetter but the IPC call used a bytes payload");
}

// Quotes, backslashes and newlines get JSON escapes, while valid UTF-8 passes through unescaped.
TEST(CommandArgs, QuotesTextsAsJsonStrings) {
  EXPECT_EQ(platform::json_quote_string("N:"), "\"N:\"");
  EXPECT_EQ(platform::json_quote_string("a\"b\\c\nd"), "\"a\\\"b\\\\c\\nd\"");
  EXPECT_EQ(platform::json_quote_string("Ungültig"), "\"Ungültig\"");
  // Invalid UTF-8 from a page or a program's output becomes U+FFFD instead of failing.
  EXPECT_EQ(platform::json_quote_string("a\xff"
                                        "b"),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

// An ok result becomes an Ok reply whose body is the quoted string. An error becomes an Error
// reply whose body parses back to the original text, embedded quotes included.
TEST(CommandArgs, ReplyValueAnswersOkTextsAndErrorTextsAsJsonStrings) {
  auto recorder = std::make_shared<Recorder>();
  CommandRequest request;
  request.responder = recorder;
  platform::reply_value(request, web::Result<std::string>(std::string("https://localhost/")));
  platform::reply_value(request, web::Result<std::string>(web::make_error("Das \"Verbinden\"")));
  ASSERT_EQ(recorder->replies.size(), 2u);
  EXPECT_EQ(recorder->replies[0].kind, CommandReply::Kind::Ok);
  EXPECT_EQ(recorder->replies[0].body, "\"https://localhost/\"");
  EXPECT_EQ(recorder->replies[1].kind, CommandReply::Kind::Error);
  EXPECT_EQ(json::parse(recorder->replies[1].body), "Das \"Verbinden\"");
  // A request without responder is dropped quietly.
  platform::send_reply(CommandRequest{}, CommandReply::ok_json("true"));
}

// A window is found only when the web view label equals the window label and a window with that
// label exists. Otherwise the error names the web view label, even an empty one.
TEST(CommandArgs, WindowIsTheHostWindowOfTheCallingWebView) {
  platform::AppRef app = platform::testing::make_app(platform::default_app_builder());
  platform::testing::add_window(*app, "main");

  CommandRequest request;
  request.app = platform::clone_app_ref(*app);
  request.window_label = "main";
  request.webview_label = "main";
  auto window = platform::command_arg_window(request);
  ASSERT_TRUE(window.ok());
  EXPECT_EQ(window->label(), "main");
  // command_arg_app yields the same App object the request's AppRef was cloned from.
  EXPECT_EQ(&platform::command_arg_app(request).app(), &*app);

  struct Case {
    const char* window;
    const char* webview;
  } refused[] = {{"main", "side"}, {"other", "other"}, {"", ""}};
  for (const Case& c : refused) {
    request.window_label = c.window;
    request.webview_label = c.webview;
    auto none = platform::command_arg_window(request);
    ASSERT_FALSE(none.ok()) << c.window << " " << c.webview;
    EXPECT_EQ(none.error_text(), std::string("the calling web view `") + c.webview +
                                     "` is not the web view of a window");
  }
}

}  // namespace
