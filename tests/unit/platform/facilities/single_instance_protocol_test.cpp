// The single-instance message: what a second start sends and what the running instance reads
// from it.
#include "platform/facilities/single_instance_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace si = platform::single_instance;

// Copies the tag's four bytes in the host's byte order, the form the tests expect at the start of
// a message.
std::string tag_bytes(std::uint32_t tag) {
  std::string bytes(sizeof tag, '\0');
  std::memcpy(bytes.data(), &tag, sizeof tag);
  return bytes;
}

// The message is the tag, then the working directory and each argument joined by "|", then exactly
// one NUL; with an empty directory and no arguments only the tag and the NUL are left.
TEST(HandOverMessage, EncodesTagTextAndOneNul) {
  const std::string message =
      si::encode_message("/home/u", {"/usr/bin/quarlo-desktop", "quarlo://open/x"});
  EXPECT_EQ(message, tag_bytes(1542) + "/home/u|/usr/bin/quarlo-desktop|quarlo://open/x" +
                         std::string(1, '\0'));
  EXPECT_EQ(si::encode_message("", {}), tag_bytes(1542) + std::string(1, '\0'));
}

// Each case encodes and then decodes. Empty strings survive, but because "|" also separates the
// fields, an argument holding "|" comes back as two, and "|" alone becomes two empty arguments.
TEST(HandOverMessage, DecodesWhatASecondStartSends) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    si::HandOver expected;
  };
  const Case cases[] = {
      {"/home/u", {"/bin/q"}, {"/home/u", {"/bin/q"}}},
      {"/home/u",
       {"/bin/q", "quarlo://open/a?b=1"},
       {"/home/u", {"/bin/q", "quarlo://open/a?b=1"}}},
      {"", {"/bin/q"}, {"", {"/bin/q"}}},
      {"/", {"/bin/q", "", "x"}, {"/", {"/bin/q", "", "x"}}},
      // An argument with "|" arrives as two: the format has no escape.
      {"/w", {"/bin/q", "quarlo://open/a|b"}, {"/w", {"/bin/q", "quarlo://open/a", "b"}}},
      {"/w", {"/bin/q", "|"}, {"/w", {"/bin/q", "", ""}}},
      {"/wö", {"/bin/q", "quarlo://open/ä"}, {"/wö", {"/bin/q", "quarlo://open/ä"}}},
  };
  for (const Case& c : cases) {
    auto decoded = si::decode_message(si::encode_message(c.cwd, c.args));
    ASSERT_TRUE(decoded.has_value()) << c.cwd;
    EXPECT_EQ(*decoded, c.expected) << c.cwd << " " << c.args.size();
  }
}

TEST(HandOverMessage, ReadsUpToTheFirstNulAndRefusesOtherTagsAndUnendedText) {
  // Bytes after the first NUL are ignored, so the trailing "|b" is not read.
  auto decoded = si::decode_message(tag_bytes(1542) + "/w|a" + std::string(1, '\0') + "|b");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (si::HandOver{"/w", {"a"}}));
  EXPECT_FALSE(si::decode_message(tag_bytes(1543) + "/w|a" + std::string(1, '\0')));
  EXPECT_FALSE(si::decode_message(tag_bytes(1542) + "/w|a"));
  // Other tags, text without a closing NUL and a message shorter than the tag are all refused.
  EXPECT_FALSE(si::decode_message("\x06\x06"));
}

// Each byte that cannot belong to valid UTF-8 becomes U+FFFD. A sequence cut short at the end
// counts as one, while a surrogate gives three, an overlong form two and a code point above
// U+10FFFF four, one per byte.
TEST(HandOverMessage, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},                  // ä
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte sequence
      {"a\xFF"
       "b",
       "a" + r + "b"},  // a byte that starts nothing
      {"\xC3"
       "b",
       r + "b"},                            // a sequence cut short
      {"\xE2\x82", r},                      // cut short at the end: one U+FFFD
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xC0\xAF", r + r},                  // an overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    auto decoded = si::decode_message(si::encode_message(c.in, {}));
    ASSERT_TRUE(decoded.has_value()) << c.in;
    EXPECT_EQ(decoded->cwd, c.out) << c.in;
  }
  // Replacement applies to the directory and to each argument alike.
  auto decoded = si::decode_message(si::encode_message("/w\xFF", {"\xC3"}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (si::HandOver{"/w" + r, {r}}));
}

}  // namespace
