/*
 * Checks the command's arguments, turns http and https addresses into the dav and davs addresses
 * GVfs mounts, and compares addresses by server and path. It also reads the status and Location
 * from an HTTP answer's head, decides whether a redirect stays on the same server, and adds a line
 * to a bookmark list. Every function works on strings alone. parse_location puts addresses in one
 * form so that comparisons ignore the user name, the case of scheme and host, and a default port
 * left out.
 */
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
  // Only an upper-case letter and a colon pass: "N:" does, "n:" and "N" do not.
  return drive.size() == 2 && drive[0] >= 'A' && drive[0] <= 'Z' && drive[1] == ':';
}

// An address without its user name: scheme and host in lower case, the port always written.
struct Location {
  std::string scheme;
  std::string host;
  // Left empty for schemes other than http, https, dav and davs when the address names no port.
  std::string port;
  std::string path;  // "/" at least; query and fragment kept
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<Location> parse_location(std::string_view uri) {
  const std::size_t colon = uri.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Location location;
  location.scheme = lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 3);
  const std::size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  location.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // When a query or fragment comes first, a slash goes in front: "h?q" gives the path "/?q".
  if (location.path[0] != '/') location.path.insert(0, "/");
  // rfind drops everything up to the last '@', so a user name that holds an '@' is removed whole.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // Only a colon after the closing bracket is a port, so "[::1]" keeps its colons and "[::1]:8080"
  // splits; the host keeps its brackets.
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return std::nullopt;
  location.host = lower(host);
  if (port.empty()) {
    if (location.scheme == "https" || location.scheme == "davs") {
      port = "443";
    } else if (location.scheme == "http" || location.scheme == "dav") {
      port = "80";
    }
  }
  location.port = std::string(port);
  return location;
}

// The same scheme, host and port.
bool same_server(const Location& a, const Location& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// A path without the slashes at its end, "/" staying "/".
std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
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
  // Three or four arguments: "use", the drive, the address and an optional persistence switch.
  if ((arguments.size() != 3 && arguments.size() != 4) || arguments[0] != "use") {
    return {std::nullopt, std::string(kUsage)};
  }
  Request request;
  request.drive = arguments[1];
  if (!is_drive(request.drive)) return {std::nullopt, "Ungültiges Laufwerk: " + request.drive};
  request.address = arguments[2];
  std::optional<std::string> uri = dav_uri(request.address);
  if (!uri) return {std::nullopt, "Nicht unterstützte Adresse: " + request.address};
  for (char c : request.address) {
    // Such an address would not stay one line of the bookmark list.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return {std::nullopt, "Die Adresse enthält ein Steuerzeichen und wird nicht verwendet."};
    }
  }
  request.uri = std::move(*uri);
  // The switch must match exactly, case included; any other fourth argument brings back the usage
  // text.
  if (arguments.size() == 4) {
    if (arguments[3] == "/persistent:yes") {
      request.persistent = true;
    } else if (arguments[3] != "/persistent:no") {
      return {std::nullopt, std::string(kUsage)};
    }
  }
  return {std::move(request), {}};
}

bool mount_holds_share(std::string_view mount_root, std::string_view share) {
  const std::optional<Location> root = parse_location(mount_root);
  const std::optional<Location> wanted = parse_location(share);
  if (!root || !wanted || !same_server(*root, *wanted)) return false;
  const std::string_view above = without_trailing_slashes(root->path);
  const std::string_view path = wanted->path;
  if (above == "/") return true;
  return path.substr(0, above.size()) == above &&
         (path.size() == above.size() || path[above.size()] == '/');
}

std::optional<ResponseHead> parse_response_head(std::string_view head) {
  std::size_t end = head.find("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view status_line = head.substr(0, end);
  // "HTTP/1.1 301 Moved Permanently"
  if (status_line.substr(0, 5) != "HTTP/") return std::nullopt;
  const std::size_t space = status_line.find(' ');
  // The status line needs three characters after the first space, which are read as the status
  // code: "HTTP/1.1 301 Moved" gives 301.
  if (space == std::string_view::npos || status_line.size() < space + 4) return std::nullopt;
  ResponseHead parsed;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(status_line[i]))) return std::nullopt;
    parsed.status = parsed.status * 10 + (status_line[i] - '0');
  }
  std::size_t at = end + 2;
  // Header lines are read up to the empty line or the end of the text. The name "Location" is
  // matched in any case, spaces and tabs are trimmed from the value, and a later Location replaces
  // an earlier one.
  while (at < head.size()) {
    end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view line = head.substr(at, end - at);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && lower(line.substr(0, colon)) == "location") {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      parsed.location = std::string(value);
    }
    at = end + 2;
  }
  return parsed;
}

std::optional<std::string> redirect_on_same_server(std::string_view address,
                                                   std::string_view location) {
  const std::optional<Location> from = parse_location(address);
  if (!from) return std::nullopt;
  std::string target;
  if (location.substr(0, 1) == "/" && location.substr(0, 2) != "//") {
    const std::size_t colon = address.find("://");
    const std::size_t path = address.find_first_of("/?#", colon + 3);
    target = std::string(address.substr(0, path)) + std::string(location);
  } else {
    target = std::string(location);
  }
  const std::optional<Location> to = parse_location(target);
  // GIO drops a path's last slash: "/dav/" is "/dav" again for it.
  if (!to || !same_server(*to, *from) ||
      without_trailing_slashes(to->path) == without_trailing_slashes(from->path)) {
    return std::nullopt;
  }
  for (char c : target) {
    // Unlike the address check in parse_arguments, a space is rejected here too.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return target;
}

// When a line's first word, up to its first space, is already `uri`, nothing is returned.
// Otherwise "uri label\n" is appended, with a newline added first if the list lacked one.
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
