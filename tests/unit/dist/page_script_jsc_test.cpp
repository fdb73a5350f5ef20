// The offline page's script (dist/error.js) run in a JavaScript engine against a stand-in of
// the three elements and of the page bridge, whose answers the test settles by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/core/page_bridge.h"
#include "tests/support/js_context.h"

namespace {

// Elements by id; `calls` records every invoke_command; `settle(name, how, value)` resolves or
// rejects the oldest open call of `name`.
constexpr std::string_view kStage = R"js(
var window = globalThis;
var elements = {
  'app-url': { textContent: 'der App' },
  'retry': { disabled: false, listeners: [], addEventListener: function (type, fn) {
    this.listeners.push({ type: type, fn: fn });
  } },
  'status': { textContent: '' }
};
var document = { getElementById: function (id) { return elements[id] || null; } };
var windowListeners = [];
window.addEventListener = function (type, fn, capture) {
  windowListeners.push({ type: type, fn: fn, capture: capture === true });
};
// A key press as the window's capture-phase listeners see it; what they did with the event.
function key(name, ctrl) {
  var event = { key: name, ctrlKey: !!ctrl, metaKey: false, prevented: false, stopped: false,
                preventDefault: function () { this.prevented = true; },
                stopImmediatePropagation: function () { this.stopped = true; } };
  windowListeners.forEach(function (l) { if (l.type === 'keydown' && l.capture) l.fn(event); });
  return (event.prevented ? 'prevented' : 'passed') + (event.stopped ? ' stopped' : '');
}
var calls = [];
var open = [];
function bridge() {
  return {
    invoke_command: function (name, args, options) {
      calls.push({ name: name, args: args, options: options === undefined ? 'none' : options });
      return new Promise(function (resolve, reject) {
        open.push({ name: name, resolve: resolve, reject: reject });
      });
    }
  };
}
function settle(name, how, value) {
  for (var i = 0; i < open.length; ++i) {
    if (open[i].name === name) {
      var call = open.splice(i, 1)[0];
      call[how](value);
      return;
    }
  }
  throw new Error('no open call of ' + name);
}
function click() {
  elements.retry.listeners.forEach(function (l) { if (l.type === 'click') l.fn({}); });
}
function state() {
  return JSON.stringify({ url: elements['app-url'].textContent, status: elements.status.textContent,
                          disabled: elements.retry.disabled });
}
)js";

std::string page_script() {
  std::ifstream in(std::string(QUARLO_SOURCE_DIR) + "/dist/error.js", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the same text that the script's state() produces, keys in the order url, status,
// disabled. Nothing is escaped, so the arguments must not contain quotes or backslashes; for
// example, ("x", "", false) gives {"url":"x","status":"","disabled":false}.
std::string state(std::string_view url, std::string_view status, bool disabled) {
  return R"({"url":")" + std::string(url) + R"(","status":")" + std::string(status) +
         R"(","disabled":)" + (disabled ? "true" : "false") + "}";
}

// One loaded page: kStage first, then the caller's setup, then dist/error.js, all in one
// JavaScript context.
class Page {
 public:
  // `setup` runs after the stand-in and before the page script.
  explicit Page(std::string_view setup = "") {
    // The trailing 'ok' and 'loaded' are the last expression, whose value run returns, so a match
    // shows the code above ran to its end.
    EXPECT_EQ(run(std::string(kStage) + "'ok'"), "ok");
    // setup runs before the page script so the bridge global is already in place, replaced or
    // absent when the script loads and sends its first call.
    run(setup);
    EXPECT_EQ(run(page_script() + "\n'loaded'"), "loaded");
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  std::string run(std::string_view code) { return js_.run(code); }
  std::string state() { return run("state()"); }

 private:
  // Each Page owns a fresh context, so calls, open promises and listeners never carry over between
  // cases.
  test_support::JsContext js_;
};

// Installs the recording bridge from kStage under the platform's global name; other setups prepend
// their own changes to it.
const std::string kWithBridge =
    "window." + std::string(platform::kPageBridgeGlobal) + " = bridge();";

TEST(PageScript, ShowsTheAddressThatAppUrlAnswers) {
  Page page(kWithBridge);
  // Loading alone sends exactly one app_url call, with empty args and no options argument.
  EXPECT_EQ(page.run("JSON.stringify(calls)"),
            R"([{"name":"app_url","args":{},"options":"none"}])");
  page.run("settle('app_url', 'resolve', 'https://quarlo.example/')");
  EXPECT_EQ(page.state(), state("https://quarlo.example/", "", false));
}

TEST(PageScript, KeepsThePlaceholderWhenAppUrlFailsOrAnswersNoString) {
  for (std::string_view settle :
       {"settle('app_url', 'reject', 'Command app_url not allowed by ACL')",
        "settle('app_url', 'resolve', 42)"}) {
    Page page(kWithBridge);
    page.run(settle);
    // A rejected call and a non-string answer both leave the placeholder text from kStage in
    // place.
    EXPECT_EQ(page.state(), state("der App", "", false)) << settle;
  }
}

TEST(PageScript, RetryShowsTheCheckAndThenItsResult) {
  struct Case {
    std::string_view settle;
    std::string_view status;
  };
  const Case cases[] = {
      {"settle('retry_connection', 'resolve', false)", "Quarlo antwortet weiterhin nicht."},
      {"settle('retry_connection', 'resolve', true)", "Verbunden."},
      {"settle('retry_connection', 'resolve', 1)", "Verbunden."},
      {"settle('retry_connection', 'reject', 'Command retry_connection not allowed by ACL')",
       "Die Prüfung ist fehlgeschlagen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settle);
    Page page(kWithBridge);
    // calls[1] is checked because calls[0] is the app_url call sent at load.
    page.run("click()");
    EXPECT_EQ(page.state(), state("der App", "Verbindung wird geprüft ...", true));
    EXPECT_EQ(page.run("calls[1].name + ' ' + JSON.stringify(calls[1].args)"),
              "retry_connection {}");
    // The address may arrive during the check.
    page.run("settle('app_url', 'resolve', 'https://quarlo.example/')");
    page.run(c.settle);
    // A truthy non-boolean such as 1 counts as connected, and every outcome re-enables the button
    // and keeps an address that arrived during the check.
    EXPECT_EQ(page.state(), state("https://quarlo.example/", c.status, false));
  }
}

TEST(PageScript, ReloadKeysCheckAgainInsteadOfReloading) {
  for (std::string_view press : {"key('F5')", "key('r', true)", "key('R', true)"}) {
    SCOPED_TRACE(press);
    Page page(kWithBridge);
    // F5 and Ctrl with r in either case are stopped before other listeners and start the check
    // instead of reloading.
    EXPECT_EQ(page.run(press), "prevented stopped");
    EXPECT_EQ(page.state(), state("der App", "Verbindung wird geprüft ...", true));
    // While the check runs, another press starts none.
    EXPECT_EQ(page.run(press), "prevented stopped");
    page.run("settle('retry_connection', 'resolve', false)");
    EXPECT_EQ(page.state(), state("der App", "Quarlo antwortet weiterhin nicht.", false));
    EXPECT_EQ(page.run("calls.filter(function (c) { return c.name === 'retry_connection'; })"
                       ".length"),
              "1");
  }
  Page page(kWithBridge);
  // A plain r, an unhandled key, and Ctrl with another key pass through untouched and send no
  // command.
  for (std::string_view press : {"key('r')", "key('F4')", "key('Enter', true)"}) {
    EXPECT_EQ(page.run(press), "passed") << press;
  }
  EXPECT_EQ(page.run("calls.length"), "1");  // app_url only
}

TEST(PageScript, MissingOrThrowingBridgeCountsAsARejection) {
  const std::string setups[] = {
      "", "window." + std::string(platform::kPageBridgeGlobal) +
              " = { invoke_command: function () { throw new Error('down'); } };"};
  for (const std::string& setup : setups) {
    SCOPED_TRACE(setup);
    Page page(setup);
    // With no bridge, or one that throws at once, the placeholder stays and no status is shown
    // after loading.
    EXPECT_EQ(page.state(), state("der App", "", false));
    page.run("click()");
    // The click ends in the failure text with the button enabled again, as a rejected command
    // would.
    EXPECT_EQ(page.state(), state("der App", "Die Prüfung ist fehlgeschlagen.", false));
  }
}

TEST(PageScript, MissingElementsSkipTheirBehaviour) {
  {
    // Without the address and status elements, the script sends no command at all, not even
    // app_url, and a click changes nothing.
    Page page("delete elements['app-url']; delete elements.status;" + kWithBridge);
    page.run("click()");
    EXPECT_EQ(page.run("calls.length + ' ' + elements.retry.disabled"), "0 false");
  }
  {
    Page page("delete elements.retry;" + kWithBridge);
    // Without the retry element, the address is still requested at load.
    EXPECT_EQ(page.run("calls.map(function (c) { return c.name; }).join()"), "app_url");
  }
}

}  // namespace
