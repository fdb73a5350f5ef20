// The pure parts of quarlo-net: its arguments, the share's GIO address, how a mount and a
// redirect relate to the share, and the bookmark list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo_net {

struct Request {
  std::string drive;    // "N:"
  std::string address;  // "https://host/dav", as given
  std::string uri;      // the same share for GIO: "davs://host/dav"
  bool persistent = false;
};

// `use <drive> <address> [/persistent:yes|/persistent:no]`, without the program name; the
// German text that tells the user what is wrong otherwise.
struct Parsed {
  std::optional<Request> request;
  std::string error;
};
Parsed parse_arguments(const std::vector<std::string>& arguments);

// "https://…" becomes "davs://…", "http://…" "dav://…" (the scheme in any letter case); none for
// any other address.
std::optional<std::string> dav_uri(std::string_view address);

// Whether the mount whose root is `mount_root` holds the share `share` (both GIO addresses): the
// same scheme, host and port (the scheme's default port written or not), whatever user name
// either carries, and the root's path the share's path or a folder above it.
bool mount_holds_share(std::string_view mount_root, std::string_view share);

// The status code and the Location header of an HTTP response head (the status line and the
// header lines up to the empty line); none when the head is not one.
struct ResponseHead {
  int status = 0;
  std::optional<std::string> location;
};
std::optional<ResponseHead> parse_response_head(std::string_view head);

// Where a redirect of the share's `address` ("https://host/dav") to `location` leads, when it
// stays on the same server (scheme, host and port) and changes the path other than by slashes at
// its end (which GIO drops, so that it would ask for the address that redirects again): the new
// address; none for any other redirect or a location that is no absolute URL or absolute path.
std::optional<std::string> redirect_on_same_server(std::string_view address,
                                                   std::string_view location);

// The bookmark list (one "<URI>[ <label>]" a line) with "<uri> <label>" added at its end; none
// when a line holds that URI already. Every other line stays as it is.
std::optional<std::string> add_bookmark(std::string_view list, std::string_view uri,
                                        std::string_view label);

}  // namespace quarlo_net
