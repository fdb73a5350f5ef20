// The external opener's page script in a JavaScript engine against a stand-in window: which
// clicks it cancels and hands to "plugin:opener|open_url", and which it leaves to the page.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/facilities/external_opener.h"
#include "tests/support/js_context.h"

namespace {

// The stage builds a minimal window before the opener's script runs. invoke_command records each
// command name with its JSON arguments and always rejects, so the script's handling of a refused
// call runs too. addEventListener only records listeners. click builds an event whose composedPath
// returns the given array and dispatches it to every recorded click listener. It returns whether
// the event ended prevented together with the recorded calls, and clears the calls for the next
// click.
constexpr std::string_view kStage = R"js(
var window = globalThis;
var calls = [];
window.__PLATFORM_BRIDGE__ = {
  invoke_command: function (name, args) {
    calls.push(name + ' ' + JSON.stringify(args));
    return Promise.reject('Command ' + name + ' not allowed by ACL');
  }
};
var listeners = [];
window.addEventListener = function (type, fn, capture) {
  listeners.push({type: type, fn: fn, capture: capture === true});
};
function anchor(href, target) {
  return {localName: 'a', href: href, target: target || '',
          protocol: href.slice(0, href.indexOf(':') + 1)};
}
var span = {localName: 'span'};
function click(path, options) {
  options = options || {};
  var event = {button: options.button || 0, defaultPrevented: options.prevented === true,
               ctrlKey: !!options.ctrl, shiftKey: !!options.shift, metaKey: !!options.meta,
               altKey: !!options.alt, composedPath: function () { return path; }};
  event.preventDefault = function () { event.defaultPrevented = true; };
  listeners.forEach(function (l) { if (l.type === 'click') l.fn(event); });
  var out = JSON.stringify({prevented: event.defaultPrevented, calls: calls});
  calls = [];
  return out;
}
)js";

// Each test gets a fresh JsContext. The stage runs before the opener's script so the script finds
// the bridge and registers its listener on the recorded window. The trailing string literal makes
// each run return a known value, which shows that the code before it ran through without throwing.
class OpenerPageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    auto scripts = platform::ExternalOpener().page_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_EQ(js_.run(std::string(kStage) + "'staged'"), "staged");
    ASSERT_EQ(js_.run(scripts[0] + "'loaded'"), "loaded");
  }
  test_support::JsContext js_;
};

TEST_F(OpenerPageScript, ListensForClicksOnTheWindowWhileTheyBubble) {
  // A capture flag of false means the listener is called while the click bubbles, after handlers
  // on the clicked elements themselves.
  EXPECT_EQ(js_.run("JSON.stringify(listeners.map(function (l) { return [l.type, l.capture]; }))"),
            "[[\"click\",false]]");
}

TEST_F(OpenerPageScript, HandsNewWindowLinksToTheOpenerCommand) {
  // The exact output of a handed click: prevented and one open_url call carrying the URL as JSON.
  // It is escaped once for the JSON string inside the calls array and once more for the C++
  // literal.
  const std::string handed = [](const char* url) {
    return std::string(
               "{\"prevented\":true,\"calls\":[\"plugin:opener|open_url {\\\"url\\\":\\\"") +
           url + "\\\"}\"]}";
  }("https://example.org/a");
  const std::string left = "{\"prevented\":false,\"calls\":[]}";
  // Handed: an anchor with target _blank, even when a span comes first in the path, or a plain
  // anchor clicked with ctrl or shift. Left: a primary click with no modifier and no new-window
  // target, target _self, the middle button, meta or alt, schemes such as ftp and javascript, and
  // a path with no anchor.
  struct Case {
    const char* click;
    bool handed;
  } cases[] = {
      {"click([anchor('https://example.org/a', '_blank')])", true},
      {"click([span, anchor('https://example.org/a', '_blank')])", true},
      {"click([anchor('https://example.org/a')], {ctrl: true})", true},
      {"click([anchor('https://example.org/a')], {shift: true})", true},
      {"click([anchor('https://example.org/a')])", false},
      {"click([anchor('https://example.org/a', '_self')])", false},
      {"click([anchor('https://example.org/a', '_blank')], {button: 1})", false},
      {"click([anchor('https://example.org/a', '_blank')], {meta: true})", false},
      {"click([anchor('https://example.org/a', '_blank')], {alt: true})", false},
      {"click([anchor('ftp://example.org/a', '_blank')])", false},
      {"click([anchor('javascript:void 0', '_blank')])", false},
      {"click([span])", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(js_.run(c.click), c.handed ? handed : left) << c.click;
  }
  // A click that the page cancelled already is left alone.
  EXPECT_EQ(js_.run("click([anchor('https://example.org/a', '_blank')], {prevented: true})"),
            "{\"prevented\":true,\"calls\":[]}");
  // Mail and phone links too; the first anchor of the path with such a scheme counts.
  EXPECT_EQ(js_.run("JSON.parse(click([anchor('mailto:a@example.org', '_blank')])).calls[0]"),
            "plugin:opener|open_url {\"url\":\"mailto:a@example.org\"}");
  // The ftp anchor comes first in the path but is passed over; the tel anchor behind it is the one
  // handed over.
  EXPECT_EQ(
      js_.run(
          "JSON.parse(click([anchor('ftp://x/'), anchor('tel:+49301234', '_blank')])).calls[0]"),
      "plugin:opener|open_url {\"url\":\"tel:+49301234\"}");
}

}  // namespace
