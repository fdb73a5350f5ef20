// url-conformance FILE...: runs URL test files in either web-platform-tests format against the
// URL implementation.
//
//   parsing format (a JSON array): strings are comments; each object has "input", an optional
//   "base", and either "failure": true or the expected getters (href, origin, protocol, ...).
//   setters format (a JSON object): each setter name maps to an array of
//   { "href", "new_value", "expected": { getter: value } }; other keys are ignored.
//
// Prints one line per failing case, then "N passed, M failed" as the last line. Exit status: 0 when
// every case passed, 1 when a case failed, 2 when a file could not be read.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tools/common/wpt_json.h"
#include "web/url.h"

namespace {

using nlohmann::json;

// Maps a getter name to the matching web::Url accessor and returns false for any other name,
// leaving value untouched; compare relies on that false to tell getter keys apart from other keys.
bool get_getter(const web::Url& url, const std::string& name, std::string& value) {
  if (name == "href")
    value = url.href();
  else if (name == "origin")
    value = url.origin();
  else if (name == "protocol")
    value = url.protocol();
  else if (name == "username")
    value = url.username();
  else if (name == "password")
    value = url.password();
  else if (name == "host")
    value = url.host();
  else if (name == "hostname")
    value = url.hostname();
  else if (name == "port")
    value = url.port();
  else if (name == "pathname")
    value = url.pathname();
  else if (name == "search")
    value = url.search();
  else if (name == "hash")
    value = url.hash();
  else
    return false;
  return true;
}

// Holds the same names that apply_setter accepts, so run_setters can drop keys such as "comment"
// before any case is built.
bool is_setter(const std::string& name) {
  for (const char* known : {"href", "protocol", "username", "password", "host", "hostname", "port",
                            "pathname", "search", "hash"}) {
    if (name == known) return true;
  }
  return false;
}

// Setter results are not examined here, since each case is judged only by reading the getters
// afterwards.
bool apply_setter(web::Url& url, const std::string& name, const std::string& value) {
  if (name == "href")
    (void)url.set_href(value);
  else if (name == "protocol")
    url.set_protocol(value);
  else if (name == "username")
    url.set_username(value);
  else if (name == "password")
    url.set_password(value);
  else if (name == "host")
    url.set_host(value);
  else if (name == "hostname")
    url.set_hostname(value);
  else if (name == "port")
    url.set_port(value);
  else if (name == "pathname")
    url.set_pathname(value);
  else if (name == "search")
    url.set_search(value);
  else if (name == "hash")
    url.set_hash(value);
  else
    return false;
  return true;
}

// Non-string JSON is compared as its serialized text, e.g. the number 8080 becomes "8080" and null
// becomes "null".
std::string text_of(const json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Compares the getters named in `expected`; returns what differs ("" when all match).
std::string compare(const web::Url& url, const json& expected, bool skip_non_getters) {
  std::string diff;
  // In parsing mode the whole case object is passed in, so keys such as "input", "base" and
  // "failure" are skipped as non-getters rather than reported.
  for (const auto& [name, want] : expected.items()) {
    std::string actual;
    if (!get_getter(url, name, actual)) {
      if (!skip_non_getters) diff += "unknown getter " + name + "; ";
      continue;
    }
    if (actual != text_of(want)) {
      diff += name + ": \"" + actual + "\", expected \"" + text_of(want) + "\"; ";
    }
  }
  return diff;
}

// Used both per file and as the running total across all files.
struct Counts {
  long passed = 0;
  long failed = 0;
};

void report(Counts& counts, const std::string& file, const std::string& what,
            const std::string& diff) {
  // An empty diff is a pass, so every case or malformed entry adds exactly one to one of the two
  // counts.
  if (diff.empty()) {
    ++counts.passed;
  } else {
    ++counts.failed;
    std::cout << "FAIL " << file << ": " << what << ": " << diff << "\n";
  }
}

void run_parsing(const std::string& file, const json& cases, Counts& counts) {
  for (const json& c : cases) {
    if (c.is_string()) continue;  // a comment
    // Malformed entries count as failures instead of being skipped, so they show up in the totals.
    if (!c.is_object() || !c.contains("input") || !c["input"].is_string()) {
      report(counts, file, "case " + c.dump(), "not a parsing case");
      continue;
    }
    const std::string input = c["input"].get<std::string>();
    // A "base" that is present but not a string is treated as absent.
    const bool has_base = c.contains("base") && c["base"].is_string();
    const std::string what =
        "input <" + input + ">" + (has_base ? " base <" + c["base"].get<std::string>() + ">" : "");
    auto url =
        has_base ? web::Url::parse(input, c["base"].get<std::string>()) : web::Url::parse(input);
    // A missing "failure" key means the case expects a successful parse.
    const bool expect_failure = c.value("failure", false);
    if (expect_failure) {
      // A failure case passes only when parsing yields nothing; otherwise the produced href is
      // shown.
      report(counts, file, what, url ? "parsed as \"" + url->href() + "\", expected failure" : "");
    } else if (!url) {
      report(counts, file, what, "failed to parse (" + url.error_text() + ")");
    } else {
      report(counts, file, what, compare(*url, c, true));
    }
  }
}

void run_setters(const std::string& file, const json& groups, Counts& counts) {
  for (const auto& [setter, cases] : groups.items()) {
    // Skipped keys and non-array values are not counted at all.
    if (!is_setter(setter) || !cases.is_array()) continue;  // "comment" and other keys
    for (const json& c : cases) {
      if (!c.is_object() || !c.contains("href") || !c.contains("new_value") ||
          !c.contains("expected")) {
        report(counts, file, setter + " case " + c.dump(), "not a setter case");
        continue;
      }
      // Both values go through text_of, so a non-string href or new_value is used as its JSON
      // text.
      const std::string href = text_of(c["href"]);
      const std::string value = text_of(c["new_value"]);
      const std::string what = setter + " <" + value + "> on <" + href + ">";
      // The href is parsed without a base, and a case whose href does not parse is reported as a
      // failure, not skipped.
      auto url = web::Url::parse(href);
      if (!url) {
        report(counts, file, what, "href does not parse (" + url.error_text() + ")");
        continue;
      }
      apply_setter(*url, setter, value);
      // Here unknown keys in "expected" are reported, because that object should name only
      // getters.
      report(counts, file, what, compare(*url, c["expected"], false));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // With no file arguments nothing is printed to stdout and the exit status is 2.
  if (argc < 2) {
    std::cerr << "usage: url-conformance FILE...\n";
    return 2;
  }
  Counts total;
  bool unreadable = false;
  for (int i = 1; i < argc; ++i) {
    const std::string file = argv[i];
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << file << ": cannot open\n";
      unreadable = true;
      continue;
    }
    std::stringstream raw;
    raw << in.rdbuf();
    // Exceptions are disabled, so invalid JSON yields a discarded value that is neither array nor
    // object and falls into the last branch below.
    const json data = json::parse(tools::replace_lone_surrogates(raw.str()), nullptr, false);
    Counts counts;
    if (data.is_array()) {
      run_parsing(file, data, counts);
    } else if (data.is_object()) {
      run_setters(file, data, counts);
    } else {
      std::cerr << file << ": not a JSON array or object\n";
      unreadable = true;
      // Such a file prints no per-file line and adds nothing to the totals.
      continue;
    }
    std::cout << file << ": " << counts.passed << " passed, " << counts.failed << " failed\n";
    total.passed += counts.passed;
    total.failed += counts.failed;
  }
  // The total line is printed even when some files were unreadable.
  std::cout << total.passed << " passed, " << total.failed << " failed\n";
  // Status 2 takes precedence over 1, e.g. one unreadable file plus three failed cases still exits
  // with 2.
  if (unreadable) return 2;
  return total.failed > 0 ? 1 : 0;
}
