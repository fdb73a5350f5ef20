/*
 * Stores the main window's page init script as a raw string and fills in its version and platform
 * placeholders by plain text substitution. The script does nothing in framed documents. In the top
 * document it freezes a global holding the two values and sends window.open calls and
 * target="_blank" link clicks to the same window. It also adds reload and history keys.
 * render_page_init_script runs replace_all twice over the stored text.
 */
#include "src/page_init_script.h"

namespace shell {

namespace {

// The click listener uses the capture phase so it runs before the page's own handlers. Links with
// a download attribute are left alone. go silently ignores a URL that cannot be resolved, and
// window.open always returns null.
constexpr std::string_view kScript = R"js((function () {
  if (window.top !== window) return;

  window.__QUARLO_DESKTOP__ = Object.freeze({
    version: '__QUARLO_VERSION__',
    platform: '__QUARLO_PLATFORM__'
  });

  // "Open in a new window" stays in this window. The shell's navigation handler sends addresses
  // of other origins to the system browser and cancels the navigation; same-origin addresses and
  // blob: addresses (the web application's PDF previews) load in place, and Alt+ArrowLeft leads
  // back from them.
  function go(url) {
    try {
      window.location.href = new URL(String(url), window.location.href).href;
    } catch (e) {}
  }

  window.open = function (url) {
    if (url) go(url);
    return null;
  };

  document.addEventListener('click', function (event) {
    var target = event.target;
    var link = target && typeof target.closest === 'function'
      ? target.closest('a[target="_blank"]')
      : null;
    if (!link || !link.href || link.hasAttribute('download')) return;
    event.preventDefault();
    go(link.href);
  }, true);

  // The window has no menu bar, so reload and history keys are provided here. On macOS the
  // application menu takes Cmd+R before the page sees it.
  window.addEventListener('keydown', function (event) {
    var mod = event.ctrlKey || event.metaKey;
    var key = event.key;
    if (key === 'F5' || (mod && (key === 'r' || key === 'R'))) {
      event.preventDefault();
      window.location.reload();
    } else if (event.altKey && key === 'ArrowLeft') {
      event.preventDefault();
      window.history.back();
    } else if (event.altKey && key === 'ArrowRight') {
      event.preventDefault();
      window.history.forward();
    }
  });
})();
)js";

}  // namespace

std::string replace_all(std::string_view text, std::string_view pattern,
                        std::string_view replacement) {
  // An empty pattern would match at `from` again and again without advancing, so the loop below
  // would never end.
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  // The search resumes past the previous match, so matches never overlap: "aaaa" with pattern "aa"
  // and replacement "b" gives "bb".
  for (std::size_t at = text.find(pattern); at != std::string_view::npos;
       at = text.find(pattern, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + pattern.size();
  }
  // The text after the last match, which is the whole text when nothing matched.
  out.append(text.substr(from));
  return out;
}

std::string_view page_init_script_template() { return kScript; }

std::string render_page_init_script(std::string_view version, std::string_view platform) {
  // The platform pass also scans the inserted version text. A version made only of letters,
  // digits, ".", "-" and "+" cannot contain that placeholder.
  return replace_all(replace_all(kScript, kVersionPlaceholder, version), kPlatformPlaceholder,
                     platform);
}

}  // namespace shell
