#include "platform/gtk/net/share.h"

#include <cctype>

namespace quarlo_net {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool is_drive(std::string_view drive) {
  return drive.size() == 2 && drive[0] >= 'A' && drive[0] <= 'Z' && drive[1] == ':';
}

constexpr std::string_view kUsage =
    "Aufruf: quarlo-net use <Laufwerk> <Adresse> [/persistent:yes|/persistent:no]";

}  // namespace

std::optional<std::string> dav_uri(std::string_view address) {
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"https://", "davs://"},
                          {"http://", "dav://"}}) {
    if (starts_with_nocase(address, from) && address.size() > from.size()) {
      return std::string(to) + std::string(address.substr(from.size()));
    }
  }
  return std::nullopt;
}

Parsed parse_arguments(const std::vector<std::string>& arguments) {
  if ((arguments.size() != 3 && arguments.size() != 4) || arguments[0] != "use") {
    return {std::nullopt, std::string(kUsage)};
  }
  Request request;
  request.drive = arguments[1];
  if (!is_drive(request.drive)) return {std::nullopt, "Ungültiges Laufwerk: " + request.drive};
  request.address = arguments[2];
  std::optional<std::string> uri = dav_uri(request.address);
  if (!uri) return {std::nullopt, "Nicht unterstützte Adresse: " + request.address};
  request.uri = std::move(*uri);
  if (arguments.size() == 4) {
    if (arguments[3] == "/persistent:yes") {
      request.persistent = true;
    } else if (arguments[3] != "/persistent:no") {
      return {std::nullopt, std::string(kUsage)};
    }
  }
  return {std::move(request), {}};
}

std::optional<std::string> add_bookmark(std::string_view list, std::string_view uri,
                                        std::string_view label) {
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('\n', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(at, end - at);
    if (line.substr(0, line.find(' ')) == uri) return std::nullopt;
    at = end + 1;
  }
  std::string result(list);
  if (!result.empty() && result.back() != '\n') result += '\n';
  result += uri;
  result += ' ';
  result += label;
  result += '\n';
  return result;
}

}  // namespace quarlo_net
