// The runner's page script in a JavaScript engine against a stand-in document: which link clicks
// it sends to "plugin:shell|open" and cancels, and which it leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/facilities/child_process_runner.h"
#include "tests/support/js_context.h"

namespace {

constexpr std::string_view kStage = R"js(
var window = globalThis;
var calls = [];
window.__PLATFORM_BRIDGE__ = {
  invoke_command: function (name, args) {
    calls.push(name + ' ' + JSON.stringify(args));
    return Promise.reject('refused');  // as the permission table answers
  }
};
function listenerTarget(extra) {
  var target = extra || {};
  target.listeners = [];
  target.addEventListener = function (type, fn, capture) {
    target.listeners.push({type: type, fn: fn, capture: capture === true});
  };
  return target;
}
var document = listenerTarget({readyState: 'loading'});
document.body = listenerTarget();
function fire(target, type, event) {
  target.listeners.forEach(function (l) { if (l.type === type) l.fn(event); });
  return event;
}
function anchor(href, target) {
  return {nodeType: 1, href: href, target: target,
          closest: function (selector) { return selector === 'a' ? this : null; }};
}
// A span inside `link`, and a text node inside that span.
function spanIn(link) {
  return {nodeType: 1, closest: function (selector) { return selector === 'a' ? link : null; }};
}
function textIn(element) { return {nodeType: 3, parentElement: element}; }
function click(target, already) {
  var event = {target: target, defaultPrevented: already === true};
  event.preventDefault = function () { event.defaultPrevented = true; };
  fire(document.body, 'click', event);
  var out = JSON.stringify({prevented: event.defaultPrevented, calls: calls});
  calls = [];
  return out;
}
)js";

// A new fixture, and so a fresh JavaScript context, is made for each test. SetUp requires exactly
// one page script, and the stage must evaluate to 'staged' before that script is kept.
class RunnerPageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scripts = platform::ChildProcessRunner().page_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_EQ(js_.run(std::string(kStage) + "'staged'"), "staged");
    script_ = scripts[0];
  }
  std::string load() { return js_.run(script_); }
  std::string run(std::string_view code) { return js_.run(code); }

  test_support::JsContext js_;
  std::string script_;
};

TEST_F(RunnerPageScript, ListensOnTheBodyOnceTheDocumentIsParsed) {
  // While readyState is 'loading' the script adds nothing. DOMContentLoaded then gives the body
  // exactly one click listener, in the bubbling phase rather than the capture phase.
  EXPECT_EQ(load(), "undefined");
  EXPECT_EQ(run("document.body.listeners.length"), "0");
  run("fire(document, 'DOMContentLoaded', {})");
  EXPECT_EQ(run("JSON.stringify(document.body.listeners.map(function (l) {"
                "  return [l.type, l.capture]; }))"),
            R"([["click",false]])");

  // A document that is parsed already gets the listener at once; one without a body none.
  EXPECT_EQ(run("document = listenerTarget({readyState: 'interactive'});"
                "document.body = listenerTarget(); 0"),
            "0");
  // An 'interactive' document gets its listener as soon as the script runs.
  load();
  EXPECT_EQ(run("document.body.listeners.length"), "1");
  EXPECT_EQ(run("document = listenerTarget({readyState: 'complete'}); document.body = null; 0"),
            "0");
  EXPECT_EQ(load(), "undefined");
}

// A click on a '_blank' link with an https, http, mailto or tel address is cancelled and sent as
// "plugin:shell|open" with that address as "path", even when the click lands on a text node inside
// the link.
TEST_F(RunnerPageScript, SendsNewWindowLinksOfWebMailAndPhoneAddressesToOpen) {
  run("document.readyState = 'complete'");
  load();
  const std::string sent_https =
      R"({"prevented":true,"calls":["plugin:shell|open {\"path\":\"https://example.org/a?b#c\"}"]})";
  EXPECT_EQ(run("click(anchor('https://example.org/a?b#c', '_blank'))"), sent_https);
  EXPECT_EQ(run("click(textIn(spanIn(anchor('https://example.org/a?b#c', '_blank'))))"), sent_https)
      << "the nearest anchor of a click inside the link counts";
  // The target keyword is compared as browsers do, without regard to case.
  for (std::string_view href : {"http://localhost:8080/", "mailto:a@example.org", "tel:+4930123"}) {
    EXPECT_EQ(run("click(anchor('" + std::string(href) + "', '_BLANK'))"),
              R"({"prevented":true,"calls":["plugin:shell|open {\"path\":\")" + std::string(href) +
                  R"(\"}"]})");
  }

  // These stay untouched: same-window targets, the blob, ftp and javascript schemes, the href
  // 'https:x', a span outside any link, and a null target.
  const std::string untouched = R"({"prevented":false,"calls":[]})";
  for (std::string_view clicked :
       {"anchor('https://example.org/', '_self')", "anchor('https://example.org/', '')",
        "anchor('blob:https://app/1', '_blank')", "anchor('ftp://example.org/', '_blank')",
        "anchor('javascript:void 0', '_blank')", "anchor('https:x', '_blank')", "spanIn(null)",
        "null"}) {
    EXPECT_EQ(run("click(" + std::string(clicked) + ")"), untouched) << clicked;
  }
  // A click that another handler took already, and every click without a bridge, stay as they are.
  EXPECT_EQ(run("click(anchor('https://example.org/', '_blank'), true)"),
            R"({"prevented":true,"calls":[]})");
  // Without the bridge, even a click that would qualify is left alone.
  run("delete window.__PLATFORM_BRIDGE__");
  EXPECT_EQ(run("click(anchor('https://example.org/', '_blank'))"), untouched);
}

}  // namespace
