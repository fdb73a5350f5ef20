// quarlo-net's arguments and how it edits GTK's bookmark list.
#include "platform/gtk/net/share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarlo_net::add_bookmark;
using quarlo_net::parse_arguments;

TEST(NetArguments, TheArgumentsOfNetUse) {
  auto parsed = parse_arguments({"use", "N:", "https://host:8443/dav", "/persistent:yes"});
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->drive, "N:");
  EXPECT_EQ(parsed.request->address, "https://host:8443/dav");
  EXPECT_EQ(parsed.request->uri, "davs://host:8443/dav");
  EXPECT_TRUE(parsed.request->persistent);

  parsed = parse_arguments({"use", "X:", "HTTP://u@127.0.0.1/dav"});
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->uri, "dav://u@127.0.0.1/dav");
  EXPECT_FALSE(parsed.request->persistent);
  EXPECT_FALSE(
      parse_arguments({"use", "X:", "http://h/dav", "/persistent:no"}).request->persistent);
}

TEST(NetArguments, BadArgumentsAreRefusedWithAGermanText) {
  const std::string usage =
      "Aufruf: quarlo-net use <Laufwerk> <Adresse> [/persistent:yes|/persistent:no]";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{}, usage},
      {{"use", "N:"}, usage},
      {{"delete", "N:", "https://h/dav"}, usage},
      {{"use", "N:", "https://h/dav", "/persistent:maybe"}, usage},
      {{"use", "N:", "https://h/dav", "/persistent:yes", "x"}, usage},
      {{"use", "n:", "https://h/dav"}, "Ungültiges Laufwerk: n:"},
      {{"use", "N", "https://h/dav"}, "Ungültiges Laufwerk: N"},
      {{"use", "NN:", "https://h/dav"}, "Ungültiges Laufwerk: NN:"},
      {{"use", "N:", "ftp://h/dav"}, "Nicht unterstützte Adresse: ftp://h/dav"},
      {{"use", "N:", "https://"}, "Nicht unterstützte Adresse: https://"},
      {{"use", "N:", "/home/dav"}, "Nicht unterstützte Adresse: /home/dav"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_arguments(c.arguments);
    EXPECT_FALSE(parsed.request) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

TEST(NetBookmarks, TheShareIsAddedOnceAndOtherLinesStay) {
  const std::string uri = "davs://localhost/dav";
  const std::string label = "Quarlo (N:)";
  struct Case {
    std::string before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {"", "davs://localhost/dav Quarlo (N:)\n"},
      {"file:///home/u/Musik Musik\nsftp://h/\n",
       "file:///home/u/Musik Musik\nsftp://h/\ndavs://localhost/dav Quarlo (N:)\n"},
      // a last line without its line end keeps it apart from ours
      {"file:///tmp", "file:///tmp\ndavs://localhost/dav Quarlo (N:)\n"},
      // the URI is there already, with any label or none: nothing changes
      {"file:///tmp\ndavs://localhost/dav Quarlo (N:)\n", std::nullopt},
      {"davs://localhost/dav\n", std::nullopt},
      {"davs://localhost/dav Team\nfile:///tmp", std::nullopt},
      // only the whole URI counts
      {"davs://localhost/dav/sub x\ndavs://localhost/da\n",
       "davs://localhost/dav/sub x\ndavs://localhost/da\ndavs://localhost/dav Quarlo (N:)\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_bookmark(c.before, uri, label), c.after) << c.before;
  }
  // The result of one addition holds the share: a second one adds nothing.
  EXPECT_EQ(add_bookmark(*add_bookmark("a b\n", uri, label), uri, label), std::nullopt);
}

}  // namespace
