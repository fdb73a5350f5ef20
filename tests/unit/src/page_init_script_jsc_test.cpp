// The page init script run in a JavaScript engine against a small stand-in of the browser
// objects it uses, so its decisions can be observed: what it navigates to, what it cancels.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "src/page_init_script.h"
#include "tests/support/js_context.h"

namespace shell {
namespace {

// The stand-in: a window whose location, history, URL constructor, document and listener lists
// record what the script does. `new URL` resolves visibly ("resolved(<input> | <base>)") and
// rejects inputs that start with "::".
constexpr std::string_view kStage = R"js(
var window = globalThis;
var log = [];
var originalOpen = function () { log.push('original open'); return 'window object'; };
window.open = originalOpen;
window.top = window;
window.location = {
  href: 'https://app.example/dir/page',
  reload: function () { log.push('reload'); }
};
window.history = {
  back: function () { log.push('back'); },
  forward: function () { log.push('forward'); }
};
function URL(input, base) {
  if (input.indexOf('::') === 0) throw new TypeError('Invalid URL');
  this.href = 'resolved(' + input + ' | ' + base + ')';
}
function listenerTarget() {
  var target = { listeners: [] };
  target.addEventListener = function (type, fn, capture) {
    target.listeners.push({ type: type, fn: fn, capture: capture === true });
  };
  return target;
}
window.listeners = [];
window.addEventListener = function (type, fn, capture) {
  window.listeners.push({ type: type, fn: fn, capture: capture === true });
};
var document = listenerTarget();
function makeEvent(fields) {
  var event = { defaultPrevented: false, propagationStopped: false };
  event.preventDefault = function () { event.defaultPrevented = true; };
  event.stopPropagation = function () { event.propagationStopped = true; };
  for (var k in fields) event[k] = fields[k];
  return event;
}
function fire(listeners, type, event) {
  listeners.forEach(function (l) { if (l.type === type) l.fn(event); });
  return event;
}
// An element inside a link: closest() answers `link` for the selector the script asks for.
function elementIn(link) {
  return { closest: function (selector) { log.push('closest ' + selector); return link; } };
}
function link(href, attributes) {
  return {
    href: href,
    hasAttribute: function (name) { return (attributes || []).indexOf(name) >= 0; }
  };
}
function click(target) {
  var event = fire(document.listeners, 'click', makeEvent({ target: target }));
  return JSON.stringify({ prevented: event.defaultPrevented, stopped: event.propagationStopped,
                          href: window.location.href, log: log });
}
function key(fields) {
  var event = fire(window.listeners, 'keydown', makeEvent(fields));
  return JSON.stringify({ prevented: event.defaultPrevented, log: log });
}
var keysBefore = Object.keys(window);
)js";

class Page {
 public:
  explicit Page(bool top_level = true) {
    run(kStage);
    if (!top_level) run("window.top = {};");
    run(render_page_init_script("0.1.0", kTargetPlatform));
  }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  std::string run(std::string_view code) { return js_.run(code); }

 private:
  test_support::JsContext js_;
};

constexpr std::string_view kUntouched =
    R"({"prevented":false,"stopped":false,"href":"https://app.example/dir/page","log":[]})";

TEST(PageInitScriptInPage, FramesGetNothing) {
  Page frame(/*top_level=*/false);
  EXPECT_EQ(frame.run("typeof window.__QUARLO_DESKTOP__"), "undefined");
  EXPECT_EQ(frame.run("window.open === originalOpen"), "true");
  EXPECT_EQ(frame.run("document.listeners.length + window.listeners.length"), "0");
}

TEST(PageInitScriptInPage, FrozenGlobalWithVersionThenPlatform) {
  Page page;
  EXPECT_EQ(page.run("JSON.stringify(window.__QUARLO_DESKTOP__)"),
            "{\"version\":\"0.1.0\",\"platform\":\"" + std::string(kTargetPlatform) + "\"}");
  EXPECT_EQ(page.run("window.__QUARLO_DESKTOP__.version = 'x';"
                     "window.__QUARLO_DESKTOP__.extra = 1;"
                     "delete window.__QUARLO_DESKTOP__.platform;"
                     "JSON.stringify(window.__QUARLO_DESKTOP__)"),
            "{\"version\":\"0.1.0\",\"platform\":\"" + std::string(kTargetPlatform) + "\"}");
  // Nothing else lands on the window; the global itself stays replaceable.
  EXPECT_EQ(page.run("JSON.stringify(Object.keys(window).filter(function (k) {"
                     "  return keysBefore.indexOf(k) < 0; }))"),
            "[\"__QUARLO_DESKTOP__\"]");
  EXPECT_EQ(page.run("window.__QUARLO_DESKTOP__ = 7; window.__QUARLO_DESKTOP__"), "7");
}

TEST(PageInitScriptInPage, WindowOpenNavigatesInPlaceAndReturnsNull) {
  struct Case {
    std::string_view call, href;
  };
  const Case cases[] = {
      {"window.open('sub/x.html', 'name', 'width=100')",
       "resolved(sub/x.html | https://app.example/dir/page)"},
      {"window.open({ toString: function () { return 'obj'; } })",
       "resolved(obj | https://app.example/dir/page)"},
      {"window.open()", "https://app.example/dir/page"},
      {"window.open('')", "https://app.example/dir/page"},
      {"window.open(null)", "https://app.example/dir/page"},
      {"window.open(undefined)", "https://app.example/dir/page"},
      {"window.open('::not a url')", "https://app.example/dir/page"},
  };
  for (const Case& c : cases) {
    Page page;
    EXPECT_EQ(page.run(std::string(c.call) + " === null"), "true") << c.call;
    EXPECT_EQ(page.run("window.location.href"), c.href) << c.call;
    EXPECT_EQ(page.run("log.length"), "0") << c.call;
  }
}

TEST(PageInitScriptInPage, ListenersAreRegisteredOnce) {
  Page page;
  EXPECT_EQ(page.run("JSON.stringify(document.listeners.map(function (l) {"
                     "  return [l.type, l.capture]; }))"),
            R"([["click",true]])");
  EXPECT_EQ(page.run("JSON.stringify(window.listeners.map(function (l) {"
                     "  return [l.type, l.capture]; }))"),
            R"([["keydown",false]])");
}

TEST(PageInitScriptInPage, BlankTargetLinksNavigateInPlace) {
  for (std::string_view href : {"https://app.example/doc.pdf", "blob:https://app.example/1234"}) {
    Page page;
    EXPECT_EQ(page.run("click(elementIn(link('" + std::string(href) + "')))"),
              R"j({"prevented":true,"stopped":false,"href":"resolved()j" + std::string(href) +
                  R"j( | https://app.example/dir/page)","log":["closest a[target=\"_blank\"]"]})j")
        << href;
  }
  struct Case {
    std::string_view target, why;
  };
  const Case untouched[] = {
      {"elementIn(link('https://app.example/f.zip', ['download']))", "download attribute"},
      {"elementIn(link(''))", "no href"},
      {"elementIn(null)", "not inside a _blank link"},
      {"({})", "target without closest"},
  };
  for (const Case& c : untouched) {
    Page page;
    // Only the closest() lookup is logged; the event and the page stay as they were.
    EXPECT_EQ(page.run("var t = " + std::string(c.target) +
                       "; var r = JSON.parse(click(t)); r.log = r.log.filter(function (e) {"
                       "  return e.indexOf('closest ') !== 0; }); JSON.stringify(r)"),
              kUntouched)
        << c.why;
  }
}

TEST(PageInitScriptInPage, ReloadAndHistoryKeys) {
  struct Case {
    std::string_view event, action;  // action "" leaves the key alone
  };
  const Case cases[] = {
      {"{ key: 'F5' }", "reload"},
      {"{ key: 'F5', altKey: true }", "reload"},
      {"{ key: 'r', ctrlKey: true }", "reload"},
      {"{ key: 'R', ctrlKey: true, shiftKey: true }", "reload"},
      {"{ key: 'r', metaKey: true }", "reload"},
      {"{ key: 'ArrowLeft', altKey: true }", "back"},
      {"{ key: 'ArrowRight', altKey: true }", "forward"},
      {"{ key: 'ArrowLeft', altKey: true, ctrlKey: true }", "back"},
      {"{ key: 'r' }", ""},
      {"{ key: 'r', altKey: true }", ""},
      {"{ key: 'ArrowLeft' }", ""},
      {"{ key: 'ArrowRight', ctrlKey: true }", ""},
      {"{ key: 'F4' }", ""},
  };
  for (const Case& c : cases) {
    Page page;
    const std::string expected =
        c.action.empty() ? R"({"prevented":false,"log":[]})"
                         : R"({"prevented":true,"log":[")" + std::string(c.action) + R"("]})";
    EXPECT_EQ(page.run("key(" + std::string(c.event) + ")"), expected) << c.event;
  }
}

}  // namespace
}  // namespace shell
