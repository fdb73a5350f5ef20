// Semantic versions (SemVer 2.0.0): parse and format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "web/result.h"

namespace web {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;     // identifiers after "-"
  std::vector<std::string> build_metadata;  // identifiers after "+"

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

Result<SemVer> parse_semver(std::string_view text);
// major.minor.patch, then "-" and the pre-release identifiers, "+" and the build metadata.
std::string version_to_string(const SemVer& version);

}  // namespace web
