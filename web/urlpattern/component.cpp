// Compiled components: their shape (exact text, anything, part list or regexp) and matching.
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

// https://urlpattern.spec.whatwg.org/#compile-a-component
Result<UrlPattern::Component> compile_component(std::string_view input, EncodingCallback encode,
                                                const Options& options, bool force_regex) {
  // The encode callback canonicalizes fixed text while the pattern is parsed into parts; a parse
  // error is returned unchanged.
  auto parts = parse_pattern(input, options, encode);
  if (!parts.ok()) return parts.error();
  const auto& list = parts.value();
  // The regexp is generated even when the part matcher will be used, because the group names and
  // the empty-means-skipped flags come from it.
  GeneratedRegexp generated = generate_regexp(list, options);
  UrlPattern::Component component;
  // Only the first character of the delimiter option is used; an empty delimiter means none.
  const std::optional<char> delimiter =
      options.delimiter.empty() ? std::nullopt : std::optional<char>(options.delimiter[0]);
  // The part matcher is preferred; the regex is compiled only when the matcher cannot handle the
  // part list or force_regex is set, and a regex that fails to compile makes the whole pattern
  // invalid.
  if (auto matcher = UrlPatternMatcher::compile(list, delimiter, options.ignore_case);
      matcher && !force_regex) {
    component.shape = UrlPattern::Component::Shape::Parts;
    component.parts = std::move(*matcher);
  } else {
    auto regex = UrlPatternRegex::compile(generated.source, options.ignore_case);
    if (!regex.ok())
      return make_error("invalid regular expression in pattern: " + regex.error_text());
    component.regex = std::move(regex.value());
  }
  component.pattern = generate_pattern_string(list, options);
  component.group_names = std::move(generated.names);
  component.empty_means_skipped = std::move(generated.empty_means_skipped);
  // One Regexp part anywhere is enough to mark the component.
  for (const Part& part : list) {
    if (part.type == PartType::Regexp) component.has_regexp_groups = true;
  }
  component.ignore_case = options.ignore_case;
  // With force_regex the Regex shape is kept, skipping the Exact and Anything shortcuts below.
  if (force_regex) return component;
  // An empty part list matches only "", and a single unmodified fixed text such as "/foo" matches
  // only itself; a lone "*" without modifier, prefix or suffix becomes Anything.
  if (list.empty() || (list.size() == 1 && list[0].type == PartType::FixedText &&
                       list[0].modifier == Modifier::None)) {
    component.shape = UrlPattern::Component::Shape::Exact;
    if (!list.empty()) component.exact = list[0].value;
  } else if (list.size() == 1 && list[0].type == PartType::FullWildcard &&
             list[0].modifier == Modifier::None && list[0].prefix.empty() &&
             list[0].suffix.empty()) {
    component.shape = UrlPattern::Component::Shape::Anything;
  }
  return component;
}

// https://urlpattern.spec.whatwg.org/#protocol-component-matches-a-special-scheme
bool protocol_component_matches_special_scheme(const UrlPattern::Component& protocol) {
  // Each special scheme name is tried against the compiled pattern, stopping at the first match;
  // e.g. "http{s}?" matches "http".
  for (std::string_view scheme : kSpecialSchemes) {
    if (protocol.matches(std::string(scheme))) return true;
  }
  return false;
}

// https://urlpattern.spec.whatwg.org/#hostname-pattern-is-an-ipv6-address
bool hostname_pattern_is_ipv6(std::string_view input) {
  // Fewer than two characters is never IPv6, even "["; otherwise a leading "[" or a "{[" or "\["
  // start counts.
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

}  // namespace web::urlpattern_detail

namespace web {

namespace {

// Only ASCII letters are folded; other bytes must be equal as they are.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool UrlPattern::Component::matches(const std::string& input) const {
  switch (shape) {
    case Shape::Exact:
      // The Exact shape compares the whole string, folding ASCII case when the component ignores
      // case.
      return ignore_case ? equals_ascii_case_insensitive(input, exact) : input == exact;
    case Shape::Anything:
      // "." stops at line terminators; canonical components never hold CR or LF.
      return input.find_first_of("\r\n") == std::string::npos;
    case Shape::Parts:
      return parts.matches(input);
    case Shape::Regex:
      break;
  }
  // Regex is the only shape that falls through to here.
  return regex.matches(input);
}

// https://urlpattern.spec.whatwg.org/#create-a-component-match-result
std::optional<UrlPatternComponentResult> UrlPattern::Component::exec(
    const std::string& input) const {
  UrlPatternComponentResult result;
  // Fills the groups from the span of each capture; nullopt for one that took no part.
  const auto fill = [&](auto&& span_of) {
    result.groups.reserve(group_names.size());
    for (std::size_t i = 0; i < group_names.size(); ++i) {
      std::optional<std::string> value;
      if (auto span = span_of(i); span && !(empty_means_skipped[i] && span->second == 0)) {
        value = input.substr(span->first, span->second);
      }
      result.groups.emplace_back(group_names[i], std::move(value));
    }
  };
  switch (shape) {
    case Shape::Exact:
    case Shape::Anything:
      if (!matches(input)) return std::nullopt;
      // An Anything component's single group receives the whole input; an Exact one has no groups,
      // so nothing is added.
      if (shape == Shape::Anything) result.groups.emplace_back(group_names.at(0), input);
      break;
    case Shape::Parts: {
      auto captures = parts.exec(input);
      if (!captures) return std::nullopt;
      fill([&](std::size_t i) { return i < captures->size() ? (*captures)[i] : std::nullopt; });
      break;
    }
    case Shape::Regex: {
      auto captures = regex.exec(input);
      if (!captures) return std::nullopt;
      fill([&](std::size_t i) { return i < captures->size() ? (*captures)[i] : std::nullopt; });
      break;
    }
  }
  // The input is set only on success; every failure path above returns nullopt first.
  result.input = input;
  return result;
}

}  // namespace web
