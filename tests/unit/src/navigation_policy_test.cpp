#include "src/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace shell {
namespace {

web::Url parse(const std::string& text) {
  auto url = web::Url::parse(text);
  EXPECT_TRUE(url.ok()) << text;
  return url.ok() ? std::move(url).value() : web::Url{};
}

AllowedOrigins origins_of(const std::vector<std::string>& texts) {
  AllowedOrigins origins;
  for (const auto& text : texts) origins.urls.push_back(parse(text));
  return origins;
}

struct Case {
  const char* target;
  bool stays;
  // The text handed to the system browser when the target leaves the window.
  const char* opened = nullptr;
};

void run_cases(const AllowedOrigins& origins, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const NavigationDecision decision = navigation_policy(parse(c.target), origins);
    if (c.stays) {
      EXPECT_TRUE(std::holds_alternative<StayInWindow>(decision)) << c.target;
    } else {
      const auto* open = std::get_if<OpenInBrowser>(&decision);
      ASSERT_NE(open, nullptr) << c.target << " stays in the window";
      EXPECT_EQ(open->address, c.opened) << c.target;
    }
  }
}

const AllowedOrigins kAppOnly = origins_of({"https://app.quarlo.example/start?x=1#top"});

TEST(NavigationPolicy, OriginsOfTheWebApplication) {
  run_cases(kAppOnly,
            {
                {"https://app.quarlo.example/", true},
                {"https://app.quarlo.example/other/path?query=1#fragment", true},
                {"https://app.quarlo.example:443/x", true},
                {"HTTPS://APP.Quarlo.EXAMPLE/Mixed", true},
                {"https://user:secret@app.quarlo.example/", true},
                {"https://app.quarlo.example:8443/x", false, "https://app.quarlo.example:8443/x"},
                {"http://app.quarlo.example/x", false, "http://app.quarlo.example/x"},
                {"http://app.quarlo.example:443/", false, "http://app.quarlo.example:443/"},
                {"https://sub.app.quarlo.example/", false, "https://sub.app.quarlo.example/"},
                {"https://quarlo.example/", false, "https://quarlo.example/"},
                {"https://app.quarlo.example.evil.example/", false,
                 "https://app.quarlo.example.evil.example/"},
            });
}

TEST(NavigationPolicy, WebApplicationOnAPortOfItsOwn) {
  const AllowedOrigins on_port = origins_of({"https://localhost:8443/"});
  run_cases(on_port, {
                         {"https://localhost:8443/", true},
                         {"https://LocalHost:8443/a/b?c=d#e", true},
                         {"https://u:p@localhost:8443/x", true},
                         {"https://localhost/", false, "https://localhost/"},
                         {"https://localhost:443/x", false, "https://localhost/x"},
                         {"https://localhost:8444/", false, "https://localhost:8444/"},
                         {"http://localhost:8443/", false, "http://localhost:8443/"},
                     });
  EXPECT_EQ(navigation_policy(parse("blob:https://localhost:8443/0f6c7a1e"), on_port),
            NavigationDecision{StayInWindow{}});
  EXPECT_EQ(navigation_policy(parse("blob:https://localhost/0f6c7a1e"), on_port),
            NavigationDecision{Refuse{}});
}

TEST(NavigationPolicy, OtherSchemesStay) {
  run_cases(kAppOnly, {
                          {"mailto:someone@quarlo.example", true},
                          {"data:text/plain,hello", true},
                          {"about:blank", true},
                          {"file:///etc/hosts", true},
                          {"ws://elsewhere.example/", true},
                          {"quarlo://open/x", true},
                          {"shell://pages.localhost/error.html", true},
                      });
}

// A blob: document carries the origin of the page that made it: a frame of another origin must
// not take the window over with one, and a browser could not open it.
TEST(NavigationPolicy, BlobStaysOnlyWithAnAllowedOrLocalOrigin) {
  const AllowedOrigins with_dev =
      origins_of({"https://app.quarlo.example/", "http://localhost:5173/"});
  const char* refused[] = {
      "blob:https://elsewhere.example/0f6c7a1e",
      "blob:https://app.quarlo.example:8443/0f6c7a1e",
      "blob:http://app.quarlo.example/0f6c7a1e",
      "blob:https://sub.app.quarlo.example/0f6c7a1e",
      "blob:http://localhost:5174/0f6c7a1e",
      "blob:null/0f6c7a1e",
      "blob:file:///tmp/0f6c7a1e",
      "blob:shell://elsewhere.localhost/0f6c7a1e",
      "blob:shell://pages.localhost:1/0f6c7a1e",
      "blob:0f6c7a1e",
  };
  for (const char* target : refused) {
    // Cancelled, and nothing goes to the browser.
    EXPECT_EQ(navigation_policy(parse(target), with_dev), NavigationDecision{Refuse{}}) << target;
  }
  run_cases(with_dev, {
                          {"blob:https://app.quarlo.example/0f6c7a1e-1111-2222", true},
                          {"blob:https://app.quarlo.example:443/0f6c7a1e", true},
                          {"blob:https://user@APP.quarlo.example/0f6c7a1e#x", true},
                          {"blob:http://localhost:5173/0f6c7a1e", true},
                          {"blob:shell://pages.localhost/0f6c7a1e", true},
                      });
}

// The local pages exist only on their own scheme: over http(s) their host is a network address.
TEST(NavigationPolicy, LocalHostsOverHttpFollowTheOriginRule) {
  const AllowedOrigins empty;
  for (const AllowedOrigins* origins : {&kAppOnly, &empty}) {
    run_cases(*origins,
              {
                  {"shell://pages.localhost/error.html?retry=1", true},
                  {"http://pages.localhost/error.html", false, "http://pages.localhost/error.html"},
                  {"https://pages.localhost:8443/error.html?retry=1", false,
                   "https://pages.localhost:8443/error.html?retry=1"},
                  {"http://asset.localhost:1234/file", false, "http://asset.localhost:1234/file"},
                  {"https://asset.localhost/", false, "https://asset.localhost/"},
              });
  }
  run_cases(origins_of({"http://pages.localhost:8080/"}),
            {{"http://pages.localhost:8080/x", true},
             {"http://pages.localhost/x", false, "http://pages.localhost/x"}});
}

TEST(NavigationPolicy, LeavingTargetIsHandedOverInFullSerialization) {
  run_cases(kAppOnly,
            {
                {"https://u:p@Elsewhere.Example:444/a/../b?q=%20x#frag", false,
                 "https://u:p@elsewhere.example:444/b?q=%20x#frag"},
                {"https://elsewhere.example:443/path", false, "https://elsewhere.example/path"},
                {"http://[::1]:8080/x", false, "http://[::1]:8080/x"},
            });
}

TEST(NavigationPolicy, EmptyOriginsSendEveryOtherWebAddressOut) {
  run_cases(AllowedOrigins{},
            {
                {"https://app.quarlo.example/", false, "https://app.quarlo.example/"},
                {"http://localhost/", false, "http://localhost/"},
                {"about:blank", true},
            });
}

TEST(NavigationPolicy, DevelopmentAddressIsASecondOrigin) {
  const AllowedOrigins with_dev =
      origins_of({"https://app.quarlo.example/", "http://localhost:5173/"});
  run_cases(with_dev, {
                          {"https://app.quarlo.example/a", true},
                          {"http://localhost:5173/src/main.ts", true},
                          {"http://localhost/", false, "http://localhost/"},
                          {"https://localhost:5173/", false, "https://localhost:5173/"},
                      });
}

}  // namespace
}  // namespace shell
