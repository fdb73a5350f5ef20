/*
 * Checks how window_url_from_text sorts text into an external URL, a custom-protocol URL or an app
 * path. Also checks that clone_window_definition and clone_window_url return copies that share
 * nothing with their source.
 */
#include <gtest/gtest.h>

#include "platform/core/config.h"

namespace {

TEST(WindowUrl, ReadingRule) {
  using Kind = platform::WindowUrl::Kind;
  struct Case {
    const char* text;
    Kind kind;
    const char* href_or_path;
  };
  const Case cases[] = {
      {"https://quarlo.example/", Kind::External, "https://quarlo.example/"},
      {"HTTP://Quarlo.Example/a?b#c", Kind::External, "http://quarlo.example/a?b#c"},
      {"quarlo://open/x", Kind::CustomProtocol, "quarlo://open/x"},
      {"shell://pages.localhost/error.html", Kind::CustomProtocol,
       "shell://pages.localhost/error.html"},
      {"mailto:someone@quarlo.example", Kind::CustomProtocol, "mailto:someone@quarlo.example"},
      {"error.html", Kind::AppPath, "error.html"},
      {"/index.html", Kind::AppPath, "/index.html"},
      {"sub/page.html?x=1", Kind::AppPath, "sub/page.html?x=1"},
      {"https://", Kind::AppPath, "https://"},  // no absolute URL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const platform::WindowUrl url = platform::window_url_from_text(c.text);
    EXPECT_EQ(url.kind, c.kind);
    EXPECT_EQ(url.is_external(), c.kind == Kind::External);
    // App paths carry no parsed URL, only the text in path. The other two kinds carry a parsed
    // URL, and their path field is not checked.
    if (c.kind == Kind::AppPath) {
      EXPECT_FALSE(url.url.has_value());
      EXPECT_EQ(url.path, c.href_or_path);
    } else {
      ASSERT_TRUE(url.url.has_value());
      EXPECT_EQ(url.url->href(), c.href_or_path);
    }
  }
}

TEST(WindowUrl, ClonesAreIndependent) {
  platform::WindowDefinition original;
  original.title = "A";
  original.url = platform::window_url_from_text("https://quarlo.example/");
  original.minWidth = 900;
  platform::WindowDefinition copy = platform::clone_window_definition(original);
  copy.title = "B";
  copy.url = platform::WindowUrl::app_path("error.html");
  EXPECT_EQ(original.title, "A");
  ASSERT_TRUE(original.url.is_external());
  EXPECT_EQ(original.url.url->href(), "https://quarlo.example/");
  EXPECT_EQ(copy.minWidth, 900);

  platform::WindowUrl url_copy = platform::clone_window_url(original.url);
  EXPECT_TRUE(url_copy.is_external());
  // Changing the clone's parsed URL must leave the source's pathname at "/", so the clone holds
  // its own URL object rather than a shared one.
  url_copy.url->set_pathname("/changed");
  EXPECT_EQ(original.url.url->pathname(), "/");
}

}  // namespace
