// The platform's bridge script in a JavaScript engine against a stand-in fetch: what each call
// posts, how answers settle the page's promise, and that a page can neither swap the global nor
// watch the calls by replacing fetch afterwards.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/core/command_channel.h"
#include "tests/support/js_context.h"

namespace {

// Runs before the bridge loads. It makes window the global object and replaces fetch with one that
// records each request, including whether init and its headers have no prototype, and answers from
// the queue that call fills. call leaves the settled result in outcome as 'ok <json>' or 'error
// <json>'.
constexpr std::string_view kStage = R"js(
var window = globalThis;
var requests = [];
var answers = [];  // {status, body}, or 'fail' for a call that the channel finishes with an error
function Response(status, body) { this._status = status; this._body = body; }
Object.defineProperty(Response.prototype, 'status', {get: function () { return this._status; }});
Response.prototype.text = function () { return Promise.resolve(this._body); };
window.fetch = function (url, init) {
  requests.push({url: url, method: init.method, headers: Object.assign({}, init.headers),
                 body: init.body, plain: Object.getPrototypeOf(init) === null &&
                                        Object.getPrototypeOf(init.headers) === null});
  var answer = answers.shift();
  return answer === 'fail' ? Promise.reject(new TypeError('Load failed'))
                           : Promise.resolve(new Response(answer.status, answer.body));
};
var outcome;
function call(name, args, answer) {
  answers.push(answer);
  outcome = 'pending';
  var promise = args === undefined ? __PLATFORM_BRIDGE__.invoke_command(name)
                                   : __PLATFORM_BRIDGE__.invoke_command(name, args);
  promise.then(function (v) { outcome = 'ok ' + JSON.stringify(v); },
               function (e) { outcome = 'error ' + JSON.stringify(e); });
}
)js";

// Only the first four of the sixteen bytes are given and the rest stay zero, which is why every
// expected header value ends in zeros.
const platform::InvokeKey kKey(std::array<std::uint8_t, 16>{0xde, 0xad, 0xbe, 0xef});

class BridgeScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stage runs first so that the bridge script picks up the recording fetch. Each script
    // ends in a string literal, so getting it back from run shows the script ran to its end
    // without throwing.
    ASSERT_EQ(js_.run(std::string(kStage) + "'staged'"), "staged");
    ASSERT_EQ(js_.run(platform::bridge_script("ipc://localhost/", kKey) + "'loaded'"), "loaded");
  }
  test_support::JsContext js_;
};

// A 200 answer resolves with the JSON-parsed body, and a 400 answer rejects with it, so the page
// sees the command's own error text.
TEST_F(BridgeScript, AnswersSettleThePromiseWithTheDecodedValue) {
  struct Case {
    const char* answer;
    const char* outcome;
  } cases[] = {
      {"{status: 200, body: '\"https://localhost/\"'}", "ok \"https://localhost/\""},
      {"{status: 200, body: 'true'}", "ok true"},
      {"{status: 400, body: '\"Command app_url not allowed by ACL\"'}",
       "error \"Command app_url not allowed by ACL\""},
      {"'fail'", "pending"},  // a refused call gets no answer at all
  };
  // The cases share one context. Each call resets outcome to 'pending', and the expected values
  // rely on the promise chain having settled when run returns.
  for (const Case& c : cases) {
    js_.run(std::string("call('app_url', undefined, ") + c.answer + ")");
    EXPECT_EQ(js_.run("outcome"), c.outcome) << c.answer;
  }
}

// The command name is percent-encoded into the path, with ':' as %3A and '|' as %7C. Every call is
// a POST with a prototype-less init, and the content type follows the arguments: JSON for an
// object or none, octet-stream for a Uint8Array.
TEST_F(BridgeScript, PostsTheNameTheKeyAndTheArguments) {
  js_.run(
      "call('plugin:opener|open_url', {url: 'https://example.org/?a=1'}, {status: 200, body: "
      "'null'});"
      "call('app_url', undefined, {status: 200, body: 'null'});"
      "call('upload', new Uint8Array([1, 2]), {status: 200, body: 'null'});");
  EXPECT_EQ(
      js_.run("JSON.stringify(requests.map(function (r) { return [r.url, r.method, r.plain]; }))"),
      "[[\"ipc://localhost/plugin%3Aopener%7Copen_url\",\"POST\",true],"
      "[\"ipc://localhost/app_url\",\"POST\",true],"
      "[\"ipc://localhost/upload\",\"POST\",true]]");
  EXPECT_EQ(js_.run("JSON.stringify(requests.map(function (r) { return r.headers; }))"),
            "[{\"X-Invoke-Key\":\"deadbeef000000000000000000000000\",\"Content-Type\":"
            "\"application/json\"},"
            "{\"X-Invoke-Key\":\"deadbeef000000000000000000000000\",\"Content-Type\":\"application/"
            "json\"},"
            "{\"X-Invoke-Key\":\"deadbeef000000000000000000000000\",\"Content-Type\":\"application/"
            "octet-stream\"}]");
  EXPECT_EQ(js_.run("requests[0].body"), "{\"url\":\"https://example.org/?a=1\"}");
  // A call without arguments still posts an empty JSON object, not an empty body.
  EXPECT_EQ(js_.run("requests[1].body"), "{}");
  // Byte arguments are handed to fetch as the Uint8Array itself rather than as JSON.
  EXPECT_EQ(js_.run("requests[2].body instanceof Uint8Array"), "true");
}

// Assigning, deleting and overwriting invoke_command fail quietly in sloppy code, and the global
// keeps the same object with a working method. Strict code gets a TypeError on assignment, which
// shows the property is read-only.
TEST_F(BridgeScript, APageCannotSwapTheBridgeOrWatchItsCalls) {
  EXPECT_EQ(js_.run("var kept = __PLATFORM_BRIDGE__; __PLATFORM_BRIDGE__ = null;"
                    "delete window.__PLATFORM_BRIDGE__; __PLATFORM_BRIDGE__.invoke_command = null;"
                    "String(__PLATFORM_BRIDGE__ === kept && typeof kept.invoke_command)"),
            "function");
  EXPECT_EQ(
      js_.run(
          "(function () { 'use strict'; try { window.__PLATFORM_BRIDGE__ = 1; return 'written'; }"
          " catch (e) { return e.name; } })()"),
      "TypeError");
  // A fetch replaced after the bridge loaded is never called by it. The recording fetch still
  // takes the request, and the call resolves with the queued answer.
  EXPECT_EQ(
      js_.run("var watched = 0; window.fetch = function () { ++watched; return Promise.reject(); };"
              "call('app_url', {}, {status: 200, body: '1'}); 'called'"),
      "called");
  // Reads as zero watched calls, outcome 'ok 1', and one recorded request.
  EXPECT_EQ(js_.run("watched + ' ' + outcome + ' ' + requests.length"), "0 ok 1 1");
}

}  // namespace
