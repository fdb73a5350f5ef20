// A part list into the normalized pattern string of a component.
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

// https://urlpattern.spec.whatwg.org/#convert-a-modifier-to-a-string
std::string_view modifier_string(Modifier m) {
  // Modifier::None falls through to the empty string, so callers can append the result after any
  // part without checking the modifier first.
  switch (m) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// https://urlpattern.spec.whatwg.org/#escape-a-pattern-string
std::string escape_pattern_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '+':
      case '*':
      case '?':
      case ':':
      case '{':
      case '}':
      case '(':
      case ')':
      case '\\':
        // Each pattern-syntax character gets a backslash before it, so fixed text reads back as
        // text: "a+b" becomes "a\+b".
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

namespace {

// Only the first code point counts, decoded from UTF-8 and tested as a non-first name code point,
// because it would continue a name written just before it.
bool starts_with_name_code_point(std::string_view value) {
  if (value.empty()) return false;
  return is_valid_name_code_point(to_code_points(value).front(), false);
}

}  // namespace

// https://urlpattern.spec.whatwg.org/#generate-a-pattern-string
std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      // With a modifier, the text is braced so the modifier covers all of it: "ab" with Optional
      // becomes "{ab}?".
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_string(part.modifier);
      continue;
    }
    // Digit-leading names are the numeric ones the parser gives unnamed groups, so they are not
    // written out.
    const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
    // A suffix, or a prefix other than options.prefix, can only be written inside braces.
    bool needs_grouping =
        !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // Braces keep the next part from reading as part of this one: ":foo" then fixed "bar" would
    // become ":foobar", and ":foo" then an unnamed "(...)" would give foo that regexp.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard &&
        part.modifier == Modifier::None && next != nullptr && next->prefix.empty() &&
        next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = starts_with_name_code_point(next->value);
      } else {
        needs_grouping = is_ascii_digit(static_cast<unsigned char>(next->name[0]));
      }
    }
    // In a pathname, fixed "/" followed by an unprefixed ":id" would parse back with "/" as the
    // prefix of :id; braces keep it in the fixed text.
    if (!needs_grouping && part.prefix.empty() && previous != nullptr &&
        previous->type == PartType::FixedText && !options.prefix.empty() &&
        previous->value.ends_with(options.prefix)) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" right after an unbraced, unprefixed, unmodified group would read as that
      // group's modifier, so that case writes "(.*)" instead.
      if (!custom_name &&
          (previous == nullptr || previous->type == PartType::FixedText ||
           previous->modifier != Modifier::None || needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(" + std::string(kFullWildcardRegexp) + ")";
      }
    }
    // escape_pattern_string leaves letters alone, so a suffix such as "bar" after ":foo" gets a
    // backslash to stop it extending the name.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        starts_with_name_code_point(part.suffix)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    // After a closing brace, the modifier applies to the whole group.
    result += modifier_string(part.modifier);
  }
  return result;
}

}  // namespace web::urlpattern_detail
