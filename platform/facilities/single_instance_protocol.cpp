/*
 * Builds and parses the hand-over message. Encoding writes the tag in native byte order, then the
 * working directory, "|" before each argument, and a closing NUL. Decoding checks the tag and the
 * NUL, then splits the text at every "|".
 */
#include "platform/facilities/single_instance_protocol.h"

#include <cstring>

#include "web/utf8.h"

namespace platform::single_instance {

std::string encode_message(std::string_view cwd, const std::vector<std::string>& args) {
  // The zero bytes reserve room for the tag, which memcpy overwrites.
  std::string message(sizeof kMessageTag, '\0');
  std::memcpy(message.data(), &kMessageTag, sizeof kMessageTag);
  message.append(cwd);
  for (const std::string& arg : args) message.append("|").append(arg);
  message.push_back('\0');
  return message;
}

std::optional<HandOver> decode_message(std::string_view bytes) {
  std::uint32_t tag = 0;
  if (bytes.size() < sizeof tag) return std::nullopt;
  std::memcpy(&tag, bytes.data(), sizeof tag);
  if (tag != kMessageTag) return std::nullopt;
  bytes.remove_prefix(sizeof tag);
  const std::size_t end = bytes.find('\0');
  if (end == std::string_view::npos) return std::nullopt;
  // Bytes after the first NUL are ignored.
  const std::string text = web::utf8_lossy(bytes.substr(0, end));

  HandOver hand_over;
  // "a|b|c" gives cwd "a", then args "b" and "c". Text without "|" yields npos, so all of it is
  // cwd with no arguments, while "a|" yields one empty argument.
  std::size_t start = text.find('|');
  hand_over.cwd = text.substr(0, start);
  while (start != std::string::npos) {
    const std::size_t next = text.find('|', start + 1);
    hand_over.args.push_back(
        text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1));
    start = next;
  }
  return hand_over;
}

}  // namespace platform::single_instance
