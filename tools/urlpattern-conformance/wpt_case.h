// Runs one case of the web-platform-tests URL pattern format against web/urlpattern.
//
// A case is an object with "pattern" (the constructor arguments: an input string or init, an
// optional base URL string, an optional options object), "expected_obj" ("error" or the expected
// component pattern strings), "inputs" (the test/exec arguments), "expected_match" ("error", null
// or the expected exec result) and "exactly_empty_components". Components that the expectations
// leave out are filled in by the rules of the format's own harness.
//
// Shared by the urlpattern-conformance tool and the unit tests; needs nlohmann-json.
#pragma once

#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tools/common/wpt_json.h"
#include "web/url.h"
#include "web/urlpattern.h"

namespace urlpattern_wpt {

using nlohmann::json;

// The eight URL components in the order every check walks them; a name missing from this list is
// never compared by run_case or compare_match.
inline constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                              "port",     "pathname", "search",   "hash"};

// Reads a file of cases; plain strings in the array are comments and are dropped.
inline std::optional<std::vector<json>> parse_cases(const std::string& text) {
  // Parsing with exceptions off (third argument false) turns malformed JSON into a discarded value
  // instead of a throw; the text first passes through tools::replace_lone_surrogates.
  json doc = json::parse(tools::replace_lone_surrogates(text), nullptr, false);
  // Malformed text or a top-level value other than an array yields nullopt, which main reports as
  // an unreadable file and exit status 2.
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<json> cases;
  for (auto& entry : doc) {
    // Only objects are kept, so strings and any other non-object entries vanish; the "#n" that
    // main prints counts kept objects, not array positions.
    if (entry.is_object()) cases.push_back(std::move(entry));
  }
  return cases;
}

// One-line label for a failing case: the pattern arguments (an empty array when absent), then the
// inputs when the case has any.
inline std::string describe(const json& entry) {
  std::string text = "pattern " + entry.value("pattern", json::array()).dump();
  if (entry.contains("inputs")) text += " inputs " + entry["inputs"].dump();
  return text;
}

// Lets callers loop over names instead of fields. "baseURL" is accepted here though kComponents
// lacks it, and any other name gives nullptr; compare_match dereferences without a check, which
// holds only because it passes names from kComponents.
inline std::optional<std::string>* member(web::UrlPatternInit& init, const std::string& name) {
  if (name == "protocol") return &init.protocol;
  if (name == "username") return &init.username;
  if (name == "password") return &init.password;
  if (name == "hostname") return &init.hostname;
  if (name == "port") return &init.port;
  if (name == "pathname") return &init.pathname;
  if (name == "search") return &init.search;
  if (name == "hash") return &init.hash;
  if (name == "baseURL") return &init.base_url;
  return nullptr;
}

// Only string values under names member() knows are copied; null, numbers and unknown keys leave
// the field unset, so {"pathname": 5} gives an init with no pathname.
inline web::UrlPatternInit to_init(const json& object) {
  web::UrlPatternInit init;
  for (const auto& [key, value] : object.items()) {
    if (auto* m = member(init, key); m != nullptr && value.is_string())
      *m = value.get<std::string>();
  }
  return init;
}

// Any name not listed falls through to hash, so a misspelled name quietly reads the hash result.
inline const web::UrlPatternComponentResult& component_of(const web::UrlPatternResult& r,
                                                          const std::string& name) {
  if (name == "protocol") return r.protocol;
  if (name == "username") return r.username;
  if (name == "password") return r.password;
  if (name == "hostname") return r.hostname;
  if (name == "port") return r.port;
  if (name == "pathname") return r.pathname;
  if (name == "search") return r.search;
  return r.hash;
}

// Same fall-through as component_of: an unknown name reads the hash pattern.
inline const std::string& pattern_of(const web::UrlPattern& p, const std::string& name) {
  if (name == "protocol") return p.protocol();
  if (name == "username") return p.username();
  if (name == "password") return p.password();
  if (name == "hostname") return p.hostname();
  if (name == "port") return p.port();
  if (name == "pathname") return p.pathname();
  if (name == "search") return p.search();
  return p.hash();
}

// A component of a URL as the URL API's getters give it, without "?"/"#" and the ":" of protocols.
inline std::string url_component(const web::Url& url, const std::string& name) {
  if (name == "protocol") return url.scheme();
  if (name == "hostname") return url.hostname();
  if (name == "port") return url.port();
  if (name == "pathname") return url.pathname();
  // search() and hash() give "" both for an absent and an empty query or fragment, so either case
  // maps to "" here.
  if (name == "search") return url.search().empty() ? "" : url.search().substr(1);
  if (name == "hash") return url.hash().empty() ? "" : url.hash().substr(1);
  return "";
}

// True only when entry[key] is an array holding name as a string; a missing key or a non-array
// value counts as not listed.
inline bool in_list(const json& entry, const char* key, const std::string& name) {
  if (!entry.contains(key) || !entry[key].is_array()) return false;
  for (const auto& v : entry[key]) {
    if (v.is_string() && v.get<std::string>() == name) return true;
  }
  return false;
}

// The constructor call of the case: the URL pattern or the error text. Arguments that the script
// bindings could not convert (an options position holding a string) count as errors.
inline quarlo::Result<web::UrlPattern> construct(const json& args) {
  web::UrlPatternOptions options;
  auto read_options = [&options](const json& o) {
    options.ignore_case = o.value("ignoreCase", false);
  };
  std::optional<std::string> base;
  // A string second argument is the base URL. An object there counts as options only when it is
  // the last argument, so ["/a", {"ignoreCase": true}] reads options while ["/a", {}, {}] fails
  // like a binding conversion error.
  if (args.size() >= 2) {
    if (args[1].is_string()) {
      base = args[1].get<std::string>();
    } else if (args.size() == 2 && args[1].is_object()) {
      read_options(args[1]);
    } else {
      return quarlo::make_error("base URL argument is not a string");
    }
  }
  // The third argument must be an object; it is read even when the second argument was a string
  // base.
  if (args.size() >= 3) {
    if (!args[2].is_object()) return quarlo::make_error("options argument is not a dictionary");
    read_options(args[2]);
  }
  // An empty pattern array constructs from an empty init with default options, since no options
  // argument can be present.
  if (args.empty()) return web::UrlPattern::create(web::UrlPatternInit{}, options);
  if (args[0].is_string()) {
    std::optional<std::string_view> base_view;
    if (base) base_view = *base;
    return web::UrlPattern::create(args[0].get<std::string>(), base_view, options);
  }
  // An object input keeps only its string members through to_init; a string second argument goes
  // to the overload that takes a separate base.
  web::UrlPatternInit init = to_init(args[0]);
  if (base) return web::UrlPattern::create(init, std::string_view(*base), options);
  return web::UrlPattern::create(init, options);
}

// The expected pattern string of `name` when "expected_obj" does not give it.
inline std::string implied_pattern(const json& entry, const std::string& name) {
  // For each component, the components whose presence in an init turns it into "*" instead of
  // letting it come from the base URL. username and password list none, yet they still end as "*"
  // below because they are never taken from a base.
  static const std::map<std::string, std::vector<std::string>> earlier = {
      {"protocol", {}},
      {"hostname", {"protocol"}},
      {"port", {"protocol", "hostname"}},
      {"username", {}},
      {"password", {}},
      {"pathname", {"protocol", "hostname", "port"}},
      {"search", {"protocol", "hostname", "port", "pathname"}},
      {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
  };
  const json& args = entry["pattern"];
  const bool init_given = !args.empty() && args[0].is_object();
  std::optional<web::Url> base;
  // A non-empty "baseURL" inside the init wins over a string second argument; a base that fails to
  // parse leaves base empty, so the component falls back to "*".
  if (init_given && args[0].contains("baseURL") && args[0]["baseURL"].is_string() &&
      !args[0]["baseURL"].get<std::string>().empty()) {
    if (auto u = web::Url::parse(args[0]["baseURL"].get<std::string>()); u.ok()) base = u.value();
  } else if (args.size() > 1 && args[1].is_string()) {
    if (auto u = web::Url::parse(args[1].get<std::string>()); u.ok()) base = u.value();
  }
  // A component listed in exactly_empty_components always expects "", before any other rule.
  if (in_list(entry, "exactly_empty_components", name)) return "";
  // A non-empty string given in the init is expected verbatim; an empty string falls through to
  // the later rules.
  if (init_given && args[0].contains(name) && args[0][name].is_string() &&
      !args[0][name].get<std::string>().empty()) {
    return args[0][name].get<std::string>();
  }
  if (init_given) {
    for (const auto& e : earlier.at(name)) {
      if (args[0].contains(e)) return "*";
    }
  }
  if (base && name != "username" && name != "password") return url_component(*base, name);
  return "*";
}

// Formats an optional for failure text: the value in double quotes, or the word undefined when
// absent.
inline std::string quote(const std::optional<std::string>& v) {
  return v ? "\"" + *v + "\"" : "undefined";
}

// Compares an exec result with "expected_match"; appends the differences to `failures`.
inline void compare_match(const json& entry, const web::UrlPatternResult& actual,
                          std::vector<std::string>& failures) {
  const json& expected = entry["expected_match"];
  // Inputs listed under expected_match win; otherwise the case's own inputs are what exec is
  // expected to echo back.
  const json expected_inputs =
      expected.contains("inputs") ? expected["inputs"] : entry.value("inputs", json::array());
  if (expected_inputs.size() != actual.inputs.size()) {
    failures.push_back("exec() inputs: " + std::to_string(actual.inputs.size()) +
                       " entries, expected " + std::to_string(expected_inputs.size()));
  } else {
    for (std::size_t i = 0; i < actual.inputs.size(); ++i) {
      const auto& in = actual.inputs[i];
      const json& want = expected_inputs[i];
      // A string input must equal the expected string exactly; a non-string expectation always
      // counts as a difference.
      if (const auto* s = std::get_if<std::string>(&in)) {
        if (!want.is_string() || want.get<std::string>() != *s) {
          failures.push_back("exec() inputs[" + std::to_string(i) + "] is \"" + *s +
                             "\", expected " + want.dump());
        }
        continue;
      }
      web::UrlPatternInit init = std::get<web::UrlPatternInit>(in);
      // An init input is compared field by field against the expected object's string fields; a
      // non-object expectation compares against an empty init, so every set field is reported.
      web::UrlPatternInit want_init = want.is_object() ? to_init(want) : web::UrlPatternInit{};
      for (const char* c : kComponents) {
        if (*member(init, c) != *member(want_init, c)) {
          failures.push_back("exec() inputs[" + std::to_string(i) + "]." + c + " is " +
                             quote(*member(init, c)) + ", expected " +
                             quote(*member(want_init, c)));
        }
      }
    }
  }
  // When the expectation gives the component as an object, its "input" (default "") and "groups"
  // are expected, with null standing for an absent group. An omitted component expects input ""
  // and the single group "0" set to "", unless listed in exactly_empty_components, which expects
  // no groups at all.
  for (const char* c : kComponents) {
    std::string want_input;
    std::map<std::string, std::optional<std::string>> want_groups;
    if (expected.contains(c) && expected[c].is_object()) {
      want_input = expected[c].value("input", "");
      const json groups = expected[c].value("groups", json::object());
      for (const auto& [key, value] : groups.items()) {
        want_groups[key] =
            value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
      }
    } else if (!in_list(entry, "exactly_empty_components", c)) {
      want_groups["0"] = "";
    }
    const auto& got = component_of(actual, c);
    // Converted into the same map type as want_groups, so == compares keys and values without
    // depending on the source container's order.
    std::map<std::string, std::optional<std::string>> got_groups(got.groups.begin(),
                                                                 got.groups.end());
    if (got.input != want_input) {
      failures.push_back(std::string("exec() ") + c + ".input is \"" + got.input +
                         "\", expected \"" + want_input + "\"");
    }
    if (got_groups != want_groups) {
      std::string text = std::string("exec() ") + c + ".groups differ:";
      for (const auto& [k, v] : got_groups) text += " " + k + "=" + quote(v);
      text += " expected";
      for (const auto& [k, v] : want_groups) text += " " + k + "=" + quote(v);
      failures.push_back(text);
    }
  }
}

// Runs one case; returns the differences from its expectations (empty when the case passes).
inline std::vector<std::string> run_case(const json& entry) {
  std::vector<std::string> failures;
  const json args = entry.value("pattern", json::array());
  auto pattern = construct(args);
  // A missing expected_obj defaults to an empty object, so every component falls back to
  // implied_pattern.
  const json expected_obj = entry.value("expected_obj", json::object());
  // An error expectation only checks that construction failed; the error text is not compared and
  // no matching follows.
  if (expected_obj.is_string() && expected_obj.get<std::string>() == "error") {
    if (pattern.ok()) failures.push_back("constructor succeeded, expected an error");
    return failures;
  }
  if (!pattern.ok()) {
    failures.push_back("constructor failed: " + pattern.error_text());
    return failures;
  }
  const web::UrlPattern& p = pattern.value();
  for (const char* c : kComponents) {
    std::string want = expected_obj.contains(c) && expected_obj[c].is_string()
                           ? expected_obj[c].get<std::string>()
                           : implied_pattern(entry, c);
    if (pattern_of(p, c) != want) {
      failures.push_back(std::string("pattern ") + c + " is \"" + pattern_of(p, c) +
                         "\", expected \"" + want + "\"");
    }
  }
  // Cases without expected_match test only the constructed pattern strings.
  if (!entry.contains("expected_match")) return failures;

  const json inputs = entry.value("inputs", json::array());
  std::optional<std::string> base;
  // The base for test and exec comes only from a string second input; any other value there is
  // ignored.
  if (inputs.size() > 1 && inputs[1].is_string()) base = inputs[1].get<std::string>();
  std::optional<std::string_view> base_view;
  if (base) base_view = *base;
  // Both results start as success values and are always overwritten by one of the branches below.
  quarlo::Result<bool> tested = false;
  quarlo::Result<std::optional<web::UrlPatternResult>> executed =
      std::optional<web::UrlPatternResult>();
  if (!inputs.empty() && inputs[0].is_string()) {
    tested = p.test(inputs[0].get<std::string>(), base_view);
    executed = p.exec(inputs[0].get<std::string>(), base_view);
  } else {
    // No inputs means an empty init; a non-string first input goes through to_init.
    web::UrlPatternInit init = inputs.empty() ? web::UrlPatternInit{} : to_init(inputs[0]);
    tested = p.test(init, base_view);
    executed = p.exec(init, base_view);
  }

  const json& expected = entry["expected_match"];
  // An error expectation requires both calls to fail; each success is reported separately.
  if (expected.is_string() && expected.get<std::string>() == "error") {
    if (tested.ok()) failures.push_back("test() succeeded, expected an error");
    if (executed.ok()) failures.push_back("exec() succeeded, expected an error");
    return failures;
  }
  // When a result was expected but a call failed, test's error is reported if test failed,
  // otherwise exec's.
  if (!tested.ok() || !executed.ok()) {
    failures.push_back("test()/exec() failed: " +
                       (tested.ok() ? executed.error_text() : tested.error_text()));
    return failures;
  }
  // Any object means a match is expected; null or any other non-"error" value means no match.
  const bool want_match = expected.is_object();
  if (tested.value() != want_match) {
    failures.push_back(std::string("test() is ") + (tested.value() ? "true" : "false") +
                       ", expected " + (want_match ? "true" : "false"));
  }
  // With exec's presence wrong there is no result to compare field by field, so checking stops
  // here.
  if (executed.value().has_value() != want_match) {
    failures.push_back(std::string("exec() ") +
                       (want_match ? "found no match" : "matched, expected null"));
    return failures;
  }
  if (want_match) compare_match(entry, *executed.value(), failures);
  return failures;
}

}  // namespace urlpattern_wpt
