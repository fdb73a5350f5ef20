/*
 * Parses semantic version strings into SemVer and formats them back. parse_semver cuts the text at
 * its first '+' into build metadata, then cuts the remainder at its first '-' into a pre-release
 * part, then reads exactly three dot-separated numbers from the core with parse_number. The two
 * tails go through parse_identifiers, whose only difference between them is that numeric
 * pre-release identifiers may not have leading zeros. Every failure returns an error naming the
 * part and, for the core, the whole text.
 */
#include "web/semver.h"

#include <limits>

namespace web {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A numeric part: digits only, no leading zero unless it is "0", within 64 bits.
Result<std::uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return make_error(std::string(what) + " is empty");
  if (!all_digits(text))
    return make_error(std::string(what) + " is not a number: " + std::string(text));
  // "0" is allowed, while "00" and "01" are rejected.
  if (text.size() > 1 && text.front() == '0')
    return make_error(std::string(what) + " has a leading zero: " + std::string(text));
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before the multiply, since value * 10 + digit exceeds the maximum exactly when value
    // > (max - digit) / 10: "18446744073709551615" parses, and "18446744073709551616" fails on its
    // last digit.
    if (value > (max - digit) / 10)
      return make_error(std::string(what) + " is too large: " + std::string(text));
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; pre-release numbers have no leading zero.
Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool pre_release) {
  const char* what = pre_release ? "pre-release identifier" : "build metadata identifier";
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty tail, a leading or trailing dot, and "..": "1.0.0-" fails with an empty
    // pre-release identifier.
    if (part.empty()) return make_error(std::string("empty ") + what);
    for (char c : part)
      if (!is_identifier_char(c))
        return make_error(std::string("invalid character in ") + what + ": " + std::string(part));
    // Only all-digit identifiers count as numeric, so "0a" passes while "01" fails in a
    // pre-release; build metadata accepts "01".
    if (pre_release && part.size() > 1 && part.front() == '0' && all_digits(part))
      return make_error(std::string("leading zero in numeric ") + what + ": " + std::string(part));
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  std::string_view core = text;
  std::string_view pre;
  std::string_view build;
  bool has_pre = false;
  bool has_build = false;
  // Splitting at '+' first keeps a '-' inside build metadata, as in "1.0.0+x-y", in the metadata
  // instead of starting a pre-release.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first '-' of the core starts the pre-release; later hyphens stay in identifiers, so
  // "1.0.0-a-b" has the single identifier "a-b".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }

  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  const char* names[] = {"major version", "minor version", "patch version"};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    const bool last = i == 2;
    if (!last && dot == std::string_view::npos)
      return make_error("version must have the form major.minor.patch: " + std::string(text));
    if (last && dot != std::string_view::npos)
      return make_error("version has more than three numbers: " + std::string(text));
    const std::string_view part = core.substr(start, last ? std::string_view::npos : dot - start);
    auto number = parse_number(part, names[i]);
    if (!number) return number.error();
    *parts[i] = *number;
    // On the last pass dot is npos, so start wraps to 0, but it is not read again after the loop.
    start = dot + 1;
  }
  if (has_pre) {
    auto identifiers = parse_identifiers(pre, true);
    if (!identifiers) return identifiers.error();
    version.pre_release = std::move(*identifiers);
  }
  if (has_build) {
    auto identifiers = parse_identifiers(build, false);
    if (!identifiers) return identifiers.error();
    version.build_metadata = std::move(*identifiers);
  }
  return version;
}

std::string version_to_string(const SemVer& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  const auto append = [&text](char separator, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      // The first identifier takes the separator and the rest a dot; an empty list adds nothing,
      // so SemVer{1, 2, 3} prints "1.2.3" and adding pre-release {"rc", "1"} prints "1.2.3-rc.1".
      text += i == 0 ? separator : '.';
      text += identifiers[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build_metadata);
  return text;
}

}  // namespace web
