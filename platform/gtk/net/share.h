// The pure parts of quarlo-net: its arguments, the share's GIO address and the bookmark list.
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

// The bookmark list (one "<URI>[ <label>]" a line) with "<uri> <label>" added at its end; none
// when a line holds that URI already. Every other line stays as it is.
std::optional<std::string> add_bookmark(std::string_view list, std::string_view uri,
                                        std::string_view label);

}  // namespace quarlo_net
