// A part list into the regular expression of a component and the names of its groups.
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

// https://urlpattern.spec.whatwg.org/#escape-a-regexp-string
std::string escape_regexp_string(std::string_view input) {
  std::string result;
  for (char c : input) {
    switch (c) {
      case '.':
      case '+':
      case '*':
      case '?':
      case '^':
      case '$':
      case '{':
      case '}':
      case '(':
      case ')':
      case '[':
      case ']':
      case '|':
      case '/':
      case '\\':
        // Includes '/', so delimiters and path text come out escaped: "a/b" becomes "a\/b".
        result += '\\';
        break;
      default:
        break;
    }
    result += c;
  }
  return result;
}

// https://urlpattern.spec.whatwg.org/#generate-a-regular-expression-and-name-list
GeneratedRegexp generate_regexp(const std::vector<Part>& parts, const Options& options) {
  GeneratedRegexp g;
  std::string& result = g.source;
  // The anchors make the expression match the whole component, not a substring.
  result = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_regexp_string(part.value);
      } else {
        // A non-capturing group lets the modifier cover the whole text, not only its last
        // character.
        result += "(?:" + escape_regexp_string(part.value) + ")";
        result += modifier_string(part.modifier);
      }
      continue;
    }
    // One name per capture group, in the order the groups open, so match group i maps to names[i].
    g.names.push_back(part.name);
    std::string regexp_value = part.value;
    if (part.type == PartType::SegmentWildcard) {
      regexp_value = segment_wildcard_regexp(options);
    } else if (part.type == PartType::FullWildcard) {
      regexp_value = kFullWildcardRegexp;
    }
    const std::string mod(modifier_string(part.modifier));
    const bool single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
    // Pushed once per name to stay parallel to names; true only for an Optional group with neither
    // prefix nor suffix.
    g.empty_means_skipped.push_back(part.prefix.empty() && part.suffix.empty() &&
                                    part.modifier == Modifier::Optional);
    if (part.prefix.empty() && part.suffix.empty()) {
      if (single) {
        result += "(" + regexp_value + ")" + mod;
      } else {
        // The repetition sits inside the capture, so the group captures every repetition together,
        // as in "((?:[^\/]+?)+)".
        result += "((?:" + regexp_value + ")" + mod + ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    if (single) {
      result += "(?:" + prefix + "(" + regexp_value + ")" + suffix + ")" + mod;
      continue;
    }
    // The first value, then any number of suffix-prefix-value runs, captured as one span; pathname
    // "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))". For "*" the trailing "?" makes the
    // whole group optional.
    result += "(?:" + prefix + "((?:" + regexp_value + ")(?:" + suffix + prefix +
              "(?:" + regexp_value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) result += "?";
  }
  result += "$";
  return g;
}

}  // namespace web::urlpattern_detail
