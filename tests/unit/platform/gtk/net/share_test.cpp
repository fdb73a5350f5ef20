// quarlo-net's arguments and how it edits GTK's bookmark list.
#include "platform/gtk/net/share.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarlo_net::add_bookmark;
using quarlo_net::mount_holds_share;
using quarlo_net::parse_arguments;
using quarlo_net::parse_response_head;
using quarlo_net::redirect_on_same_server;

// The test expects https to map to davs and http to dav, with the scheme matched without regard to
// case. Persistence stays off unless "/persistent:yes" is given.
TEST(NetArguments, TheArgumentsOfNetUse) {
  auto parsed = parse_arguments({"use", "N:", "https://host:8443/dav", "/persistent:yes"});
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->drive, "N:");
  EXPECT_EQ(parsed.request->address, "https://host:8443/dav");
  EXPECT_EQ(parsed.request->uri, "davs://host:8443/dav");
  EXPECT_TRUE(parsed.request->persistent);

  // The user part u@ and the host stay in the mapped URI, and only the scheme changes.
  parsed = parse_arguments({"use", "X:", "HTTP://u@127.0.0.1/dav"});
  ASSERT_TRUE(parsed.request) << parsed.error;
  EXPECT_EQ(parsed.request->uri, "dav://u@127.0.0.1/dav");
  EXPECT_FALSE(parsed.request->persistent);
  EXPECT_FALSE(
      parse_arguments({"use", "X:", "http://h/dav", "/persistent:no"}).request->persistent);
}

// Each refusal leaves request empty and puts its text in error. A wrong shape or verb gets the
// usage line, and a bad drive or address is quoted in its own message.
TEST(NetArguments, BadArgumentsAreRefusedWithAGermanText) {
  const std::string usage =
      "Aufruf: quarlo-net use <Laufwerk> <Adresse> [/persistent:yes|/persistent:no]";
  const std::string kControl = "Die Adresse enthält ein Steuerzeichen und wird nicht verwendet.";
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // A drive must be one upper-case letter and a colon. An address needs http or https and a host.
  // Any control character is refused, including NUL (kept by building the string with its length,
  // 14) and DEL.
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
      // it would become a second line of the bookmark list
      {{"use", "N:", "https://h/dav\nfile:///etc Quarlo"}, kControl},
      {{"use", "N:", "https://h/dav\r"}, kControl},
      {{"use", "N:", std::string("https://h/d\0av", 14)}, kControl},
      {{"use", "N:", "https://h/d\x7f"}, kControl},
  };
  // Streaming c.error names the failing case in the test output.
  for (const Case& c : cases) {
    auto parsed = parse_arguments(c.arguments);
    EXPECT_FALSE(parsed.request) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

// add_bookmark returns the new contents of the list, one "URI label" per line, or nullopt when
// nothing must change.
TEST(NetBookmarks, TheShareIsAddedOnceAndOtherLinesStay) {
  const std::string uri = "davs://localhost/dav";
  const std::string label = "Quarlo (N:)";
  struct Case {
    std::string before;
    std::optional<std::string> after;
  };
  // A line counts as the share only when its first field is exactly the URI. A longer or shorter
  // URI on another line does not stop the addition.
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

// Scheme, host and port must match, the host without regard to case and 443 counted as the davs
// default. The user part is ignored. The root's path must be "/" or the share's own path, with or
// without a trailing slash.
TEST(NetMounts, AMountOfTheSameServerHoldsTheShareWhateverItsUser) {
  struct Case {
    const char* root;
    bool holds;
  };
  const Case cases[] = {
      {"davs://localhost/", true},
      {"davs://alice@localhost/", true},
      {"davs://bob@LocalHost:443/", true},
      {"davs://localhost/dav", true},
      {"davs://localhost/dav/", true},
      {"davs://alice@localhost/dav/", true},
      {"davs://localhost:8443/", false},
      {"dav://localhost/", false},
      {"davs://otherhost/", false},
      {"davs://localhost/da", false},
      {"davs://localhost/dav/sub/", false},
      {"davs://localhost/dave/", false},
      {"file:///", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mount_holds_share(c.root, "davs://localhost/dav"), c.holds) << c.root;
  }
  // A bracketed IPv6 host keeps its port. A port written on one side only differs unless it is the
  // scheme's default, as 80 is for dav.
  EXPECT_TRUE(mount_holds_share("dav://[::1]:8080/", "dav://u@[::1]:8080/dav"));
  EXPECT_FALSE(mount_holds_share("dav://[::1]:8080/", "dav://[::1]/dav"));
  EXPECT_TRUE(mount_holds_share("dav://h/", "dav://h:80/dav"));
}

// The test expects the status code and a Location header matched without regard to case, trimmed
// of blanks around it, with reading stopping at the first empty line.
TEST(NetRedirects, TheResponseHeadGivesStatusAndLocation) {
  auto head = parse_response_head(
      "HTTP/1.1 301 Moved Permanently\r\nDate: x\r\nlocation:  https://h/dav/ \r\n\r\nbody");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 301);
  EXPECT_EQ(head->location, "https://h/dav/");
  head = parse_response_head("HTTP/1.1 207 Multi-Status\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 207);
  EXPECT_EQ(head->location, std::nullopt);
  // A header after the empty line belongs to the body.
  head = parse_response_head("HTTP/1.1 200 OK\r\n\r\nLocation: /x\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->location, std::nullopt);
  // Empty input, a line that is not HTTP, a status with a non-digit and a cut-off status line all
  // give nullopt.
  for (const char* bad : {"", "SSH-2.0-x\r\n", "HTTP/1.1 3x1 No\r\n", "HTTP/1.1 30"}) {
    EXPECT_EQ(parse_response_head(bad), std::nullopt) << bad;
  }
}

// A target is given only for a different path on the same scheme, host and port. A path with one
// leading slash is resolved against the base, and an absolute target is returned as written.
// Protocol-relative and path-relative targets and those with control characters are refused.
TEST(NetRedirects, OnlyAnotherPathOfTheSameServerIsFollowed) {
  struct Case {
    const char* location;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {"https://localhost/files", "https://localhost/files"},
      {"HTTPS://LOCALHOST:443/files/", "HTTPS://LOCALHOST:443/files/"},
      {"/dav/sub", "https://localhost/dav/sub"},
      {"/remote/files/", "https://localhost/remote/files/"},
      {"https://localhost/dav", std::nullopt},   // the same address again
      {"https://localhost/dav/", std::nullopt},  // the same for GIO, which drops the slash
      {"/dav//", std::nullopt},
      {"http://localhost/dav/", std::nullopt},  // another scheme
      {"https://localhost:8443/dav/", std::nullopt},
      {"https://evil.example/dav/", std::nullopt},
      {"//evil.example/dav/", std::nullopt},
      {"dav/", std::nullopt},
      {"/dav/\nfile:///etc x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redirect_on_same_server("https://localhost/dav", c.location), c.target) << c.location;
  }
  // Resolving a relative path keeps the user part and the bracketed host with its port.
  EXPECT_EQ(redirect_on_same_server("https://u@[::1]:444/dav", "/files"),
            "https://u@[::1]:444/files");
}

}  // namespace
