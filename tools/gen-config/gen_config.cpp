// Build-time generator of the built-in configuration: reads the configuration text, the command
// table and the permission catalogues, checks them, and writes C++ constants and construction code.
//
//   quarlo-gen-config --config quarlo.conf.json --acl acl.json --catalogues catalogues.json
//                     --app-url https://host/ --header out.h --source out.cpp
//
// "@QUARLO_APP_URL@" and "@QUARLO_APP_HOST@" in any string value are replaced by the web
// application's address and its host (with the port, when the address names one).

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/window_fields.h"
#include "tools/common/cpp_source.h"

namespace {

using Json = nlohmann::ordered_json;

struct GenError {
  std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw GenError{message}; }

// ---------------------------------------------------------------------------------------------
// C++ source helpers.

std::string cpp_string(std::string_view text) { return tools::cpp_string_literal(text); }

std::string cpp_number(const Json& value) {
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  std::ostringstream s;
  s.precision(17);
  s << value.get<double>();
  std::string text = s.str();
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// ---------------------------------------------------------------------------------------------
// The web application's address: "https://<host>/" or "https://<host>:<port>/" with a DNS host
// name in lower case.

struct AppAddress {
  std::string url;   // as the URL Standard serializes it: https's default port left out
  std::string host;  // the host with its port, when it has one other than 443
};

AppAddress check_app_url(const std::string& url) {
  const auto reject = [&url](const std::string& why) -> AppAddress {
    fail("QUARLO_APP_URL \"" + url + "\" is not usable: " + why +
         "; expected an https address of the form https://<host>/ or https://<host>:<port>/ "
         "(lower-case host, port from 1 to 65535, path \"/\", no query or fragment)");
  };
  const std::string prefix = "https://";
  if (url.compare(0, prefix.size(), prefix) != 0) reject("the scheme must be https");
  const std::string rest = url.substr(prefix.size());
  if (rest.find('?') != std::string::npos) reject("it has a query");
  if (rest.find('#') != std::string::npos) reject("it has a fragment");
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) reject("the path \"/\" is missing");
  const std::string authority = rest.substr(0, slash);
  const std::string path = rest.substr(slash);
  if (authority.find('@') != std::string::npos) reject("it has user information");
  // The reachability probe resolves the host text as the URL writes it, brackets included.
  if (authority.rfind('[', 0) == 0) reject("the host is an IPv6 address; name it by a domain name");
  const std::size_t colon = authority.find(':');
  const std::string host = authority.substr(0, colon);
  std::string port;
  if (colon != std::string::npos) {
    port = authority.substr(colon + 1);
    if (port.empty()) reject("the port after \":\" is empty");
    if (port.find_first_not_of("0123456789") != std::string::npos)
      reject("the port \"" + port + "\" is not a decimal number");
    if (port.size() > 5 || port.front() == '0' || std::stoul(port) > 65535)
      reject("the port \"" + port + "\" is not a number from 1 to 65535 without leading zeros");
    // The default port of https is no port of its own: the address names it without.
    if (port == "443") port.clear();
  }
  if (path != "/") reject("the path must be \"/\", not \"" + path + "\"");
  if (host.empty()) reject("the host is empty");
  if (host.size() > 253) reject("the host is longer than 253 characters");
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string label =
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty()) reject("the host has an empty label");
    if (label.size() > 63) reject("a host label is longer than 63 characters");
    if (label.front() == '-' || label.back() == '-')
      reject("a host label begins or ends with \"-\"");
    for (char c : label) {
      if (c >= 'A' && c <= 'Z') reject("the host must be written in lower case");
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
        reject(std::string("the host contains the character '") + c + "'");
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const std::string with_port = port.empty() ? host : host + ":" + port;
  return {prefix + with_port + "/", with_port};
}

void check_identifier(const std::string& identifier) {
  std::size_t labels = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = identifier.find('.', start);
    const std::string label =
        identifier.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty()) fail("identifier \"" + identifier + "\" has an empty label");
    for (char c : label)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
        fail("identifier \"" + identifier + "\" contains the character '" + std::string(1, c) +
             "'");
    ++labels;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels < 2) fail("identifier \"" + identifier + "\" is not a reverse-domain name");
}

void substitute(Json& value, const std::string& app_url, const std::string& app_host) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"@QUARLO_APP_URL@", app_url},
          std::pair<std::string, std::string>{"@QUARLO_APP_HOST@", app_host}}) {
      for (std::size_t at = text.find(from); at != std::string::npos;
           at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    }
    if (text.find("@QUARLO_") != std::string::npos) fail("unknown placeholder in \"" + text + "\"");
    value = text;
  } else if (value.is_structured()) {
    for (auto& child : value) substitute(child, app_url, app_host);
  }
}

// ---------------------------------------------------------------------------------------------
// Typed readers.

const Json& member(const Json& object, const std::string& key, const std::string& where) {
  if (!object.is_object() || !object.contains(key)) fail(where + ": \"" + key + "\" is missing");
  return object.at(key);
}

std::string text_of(const Json& value, const std::string& where) {
  if (!value.is_string()) fail(where + " must be a string");
  return value.get<std::string>();
}

bool bool_of(const Json& value, const std::string& where) {
  if (!value.is_boolean()) fail(where + " must be a boolean");
  return value.get<bool>();
}

std::vector<std::string> texts_of(const Json& value, const std::string& where) {
  if (!value.is_array()) fail(where + " must be an array of strings");
  std::vector<std::string> out;
  for (const auto& item : value) out.push_back(text_of(item, where + " entry"));
  return out;
}

void reject_unknown(const Json& object, const std::set<std::string>& known,
                    const std::string& where) {
  if (!object.is_object()) fail(where + " must be an object");
  for (const auto& [key, value] : object.items())
    if (!known.count(key)) fail(where + ": unknown key \"" + key + "\"");
}

// ---------------------------------------------------------------------------------------------
// Window definitions.

enum class Kind {
  Bool,
  OptBool,
  Number,
  OptNumber,
  Text,
  OptText,
  Url,
  Theme,
  TitleBar,
  Throttling,
  ScrollBar,
  Color,
  Unsupported
};

struct WindowField {
  const char* key;
  Kind kind;
};

// How the built-in configuration sets a field of the declared type; a type without a way here
// makes its key unsupported.
constexpr Kind kind_of(std::string_view type) {
  constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"bool", Kind::Bool},
      {"std::optional<bool>", Kind::OptBool},
      {"double", Kind::Number},
      {"std::optional<double>", Kind::OptNumber},
      {"std::string", Kind::Text},
      {"std::optional<std::string>", Kind::OptText},
      {"WindowUrl", Kind::Url},
      {"std::optional<Theme>", Kind::Theme},
      {"TitleBarStyle", Kind::TitleBar},
      {"std::optional<BackgroundThrottling>", Kind::Throttling},
      {"ScrollBarStyle", Kind::ScrollBar},
      {"std::optional<Color>", Kind::Color},
  };
  for (const auto& [spelled, kind] : kKinds) {
    if (spelled == type) return kind;
  }
  return Kind::Unsupported;
}

// The fields of platform::WindowDefinition in their declared order; the keys are its member
// names.
#define QUARLO_WINDOW_FIELD_ENTRY(type, name, initial) {#name, kind_of(#type)},
constexpr WindowField kWindowFields[] = {QUARLO_WINDOW_FIELDS(QUARLO_WINDOW_FIELD_ENTRY)};
#undef QUARLO_WINDOW_FIELD_ENTRY

// "minWidth" → "min-width".
std::string hyphenated(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#RRGGBB" or "#RRGGBBAA".
std::string color_code(const std::string& text, const std::string& where) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#')
    fail(where + ": colour \"" + text + "\" must be #RRGGBB or #RRGGBBAA");
  int bytes[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    const int hi = hex_digit(text[1 + i * 2]);
    const int lo = hex_digit(text[2 + i * 2]);
    if (hi < 0 || lo < 0)
      fail(where + ": colour \"" + text + "\" has a character that is no hex digit");
    bytes[i] = hi * 16 + lo;
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "platform::Color{0x%02x, 0x%02x, 0x%02x, 0x%02x}", bytes[0],
                bytes[1], bytes[2], bytes[3]);
  return buf;
}

bool starts_with_http(const std::string& text) {
  const std::string l = lower(text);
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

std::string window_code(const Json& definition, std::size_t index) {
  const std::string where = "app.windows[" + std::to_string(index) + "]";
  if (!definition.is_object()) fail(where + " must be an object");
  // Accept the record's keys and their hyphenated forms (not for windowClassname).
  std::map<std::string, const WindowField*> by_key;
  for (const auto& field : kWindowFields) {
    by_key[field.key] = &field;
    if (std::string_view(field.key) != "windowClassname") by_key[hyphenated(field.key)] = &field;
  }
  by_key["disable_input_accessory_view"] = by_key.at("disableInputAccessoryView");
  std::map<const WindowField*, std::pair<std::string, const Json*>> given;
  for (const auto& [key, value] : definition.items()) {
    const auto it = by_key.find(key);
    if (it == by_key.end()) fail(where + ": unknown key \"" + key + "\"");
    if (given.count(it->second)) fail(where + ": \"" + key + "\" is given twice");
    given[it->second] = {key, &value};
  }

  std::ostringstream out;
  out << "  {\n    platform::WindowDefinition w;\n";
  for (const auto& field : kWindowFields) {
    const auto it = given.find(&field);
    if (it == given.end()) continue;
    const std::string at = where + "." + it->second.first;
    const Json& v = *it->second.second;
    const std::string lhs = std::string("    w.") + field.key + " = ";
    switch (field.kind) {
      case Kind::Bool:
      case Kind::OptBool:
        out << lhs << (bool_of(v, at) ? "true" : "false") << ";\n";
        break;
      case Kind::Number:
      case Kind::OptNumber:
        if (!v.is_number()) fail(at + " must be a number");
        out << lhs << cpp_number(Json(v.get<double>())) << ";\n";
        break;
      case Kind::Text:
      case Kind::OptText:
        out << lhs << "std::string(" << cpp_string(text_of(v, at)) << ");\n";
        break;
      case Kind::Url: {
        const std::string text = text_of(v, at);
        if (starts_with_http(text))
          out << lhs << "built_in_external_url(" << cpp_string(text) << ");\n";
        else
          out << lhs << "platform::window_url_from_text(" << cpp_string(text) << ");\n";
        break;
      }
      case Kind::Theme: {
        const std::string t = text_of(v, at);
        if (t != "light" && t != "dark") fail(at + " must be \"light\" or \"dark\"");
        out << lhs << (t == "dark" ? "platform::Theme::Dark" : "platform::Theme::Light") << ";\n";
        break;
      }
      case Kind::TitleBar: {
        const std::string t = lower(text_of(v, at));
        out << lhs
            << (t == "transparent" ? "platform::TitleBarStyle::Transparent"
                : t == "overlay"   ? "platform::TitleBarStyle::Overlay"
                                   : "platform::TitleBarStyle::Visible")
            << ";\n";
        break;
      }
      case Kind::Throttling: {
        const std::string t = text_of(v, at);
        const char* value = t == "disabled"   ? "Disabled"
                            : t == "suspend"  ? "Suspend"
                            : t == "throttle" ? "Throttle"
                                              : nullptr;
        if (!value) fail(at + " must be \"disabled\", \"suspend\" or \"throttle\"");
        out << lhs << "platform::BackgroundThrottling::" << value << ";\n";
        break;
      }
      case Kind::ScrollBar: {
        const std::string t = text_of(v, at);
        if (t != "default" && t != "fluentOverlay")
          fail(at + " must be \"default\" or \"fluentOverlay\"");
        out << lhs
            << (t == "default" ? "platform::ScrollBarStyle::Default"
                               : "platform::ScrollBarStyle::FluentOverlay")
            << ";\n";
        break;
      }
      case Kind::Color:
        out << lhs << color_code(text_of(v, at), at) << ";\n";
        break;
      case Kind::Unsupported:
        fail(at + ": this key is not supported in the built-in configuration");
    }
  }
  out << "    config.app.windows.push_back(std::move(w));\n  }\n";
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// Sections with plain members.

std::string opt_text_code(const Json& section, const std::string& key, const std::string& target,
                          const std::string& where) {
  if (!section.contains(key) || section.at(key).is_null()) return "";
  return "  " + target + " = std::string(" +
         cpp_string(text_of(section.at(key), where + "." + key)) + ");\n";
}

std::string bool_code(const Json& section, const std::string& key, const std::string& target,
                      const std::string& where) {
  if (!section.contains(key)) return "";
  return "  " + target + " = " + (bool_of(section.at(key), where + "." + key) ? "true" : "false") +
         ";\n";
}

std::string list_code(const Json& section, const std::string& key, const std::string& target,
                      const std::string& where) {
  if (!section.contains(key)) return "";
  std::string out = "  " + target + " = {";
  bool first = true;
  for (const auto& item : texts_of(section.at(key), where + "." + key)) {
    out += (first ? "" : ", ") + cpp_string(item);
    first = false;
  }
  return out + "};\n";
}

std::string security_code(const Json& security) {
  const std::string w = "app.security";
  reject_unknown(security,
                 {"content_security_policy", "dev_content_security_policy", "freeze_prototype",
                  "asset_csp_modification_disabled", "asset_protocol", "pattern", "capabilities"},
                 w);
  std::string out;
  out += opt_text_code(security, "content_security_policy", "s.content_security_policy", w);
  out += opt_text_code(security, "dev_content_security_policy", "s.dev_content_security_policy", w);
  out += bool_code(security, "freeze_prototype", "s.freeze_prototype", w);
  out += bool_code(security, "asset_csp_modification_disabled", "s.asset_csp_modification_disabled",
                   w);
  if (security.contains("asset_protocol")) {
    const Json& ap = security.at("asset_protocol");
    reject_unknown(ap, {"enabled", "scope"}, w + ".asset_protocol");
    out += bool_code(ap, "enabled", "s.asset_protocol.enabled", w + ".asset_protocol");
    out += list_code(ap, "scope", "s.asset_protocol.scope", w + ".asset_protocol");
  }
  if (security.contains("pattern")) {
    const std::string p = text_of(security.at("pattern"), w + ".pattern");
    if (p != "brownfield") fail(w + ".pattern: only \"brownfield\" is supported");
    out += "  s.pattern = " + cpp_string(p) + ";\n";
  }
  out += list_code(security, "capabilities", "s.capabilities", w);
  return out;
}

std::string build_code(const Json& build) {
  const std::string w = "build";
  reject_unknown(
      build,
      {"runner", "development_url", "page_directory", "before_dev_command", "before_build_command",
       "before_bundle_command", "features", "prune_unlisted_commands", "additional_watch_folders"},
      w);
  std::string out;
  out += opt_text_code(build, "runner", "b.runner", w);
  if (build.contains("development_url") && !build.at("development_url").is_null())
    out += "  b.development_url = built_in_url(" +
           cpp_string(text_of(build.at("development_url"), w + ".development_url")) + ");\n";
  out += opt_text_code(build, "page_directory", "b.page_directory", w);
  out += opt_text_code(build, "before_dev_command", "b.before_dev_command", w);
  out += opt_text_code(build, "before_build_command", "b.before_build_command", w);
  out += opt_text_code(build, "before_bundle_command", "b.before_bundle_command", w);
  if (build.contains("features") && !build.at("features").is_null())
    out += list_code(build, "features", "b.features", w);
  out += bool_code(build, "prune_unlisted_commands", "b.prune_unlisted_commands", w);
  out += list_code(build, "additional_watch_folders", "b.additional_watch_folders", w);
  return out;
}

std::string bundle_code(const Json& bundle) {
  const std::string w = "bundle";
  reject_unknown(bundle,
                 {"active",
                  "targets",
                  "create_updater_artifacts",
                  "use_local_tools_dir",
                  "icons",
                  "publisher",
                  "homepage",
                  "copyright",
                  "license",
                  "license_file",
                  "category",
                  "short_description",
                  "long_description",
                  "resources",
                  "file_associations",
                  "external_bin",
                  "macos_minimum_system_version",
                  "ios_minimum_system_version",
                  "android_min_sdk_version",
                  "rpm_release"},
                 w);
  std::string out;
  out += bool_code(bundle, "active", "b.active", w);
  if (bundle.contains("targets"))
    out += "  b.targets = " + cpp_string(text_of(bundle.at("targets"), w + ".targets")) + ";\n";
  out += bool_code(bundle, "create_updater_artifacts", "b.create_updater_artifacts", w);
  out += bool_code(bundle, "use_local_tools_dir", "b.use_local_tools_dir", w);
  out += list_code(bundle, "icons", "b.icons", w);
  for (const char* key : {"publisher", "homepage", "copyright", "license", "license_file",
                          "category", "short_description", "long_description"})
    out += opt_text_code(bundle, key, std::string("b.") + key, w);
  for (const char* key : {"resources", "file_associations", "external_bin"})
    out += list_code(bundle, key, std::string("b.") + key, w);
  for (const char* key :
       {"macos_minimum_system_version", "ios_minimum_system_version", "rpm_release"})
    if (bundle.contains(key))
      out += std::string("  b.") + key + " = " +
             cpp_string(text_of(bundle.at(key), w + "." + key)) + ";\n";
  if (bundle.contains("android_min_sdk_version")) {
    const Json& v = bundle.at("android_min_sdk_version");
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xFFFFFFFFu)
      fail(w + ".android_min_sdk_version must be an unsigned 32-bit number");
    out += "  b.android_min_sdk_version = " + std::to_string(v.get<std::uint64_t>()) + ";\n";
  }
  out +=
      "  b.appimage_files.clear();\n  b.deb_files.clear();\n  b.rpm_files.clear();\n  "
      "b.macos_files.clear();\n";
  return out;
}

// Statements that build `value` inside out; returns the expression that holds it.
std::string json_builder(const Json& value, std::ostringstream& out, int& counter) {
  if (value.is_null()) return "nlohmann::json(nullptr)";
  if (value.is_boolean())
    return std::string("nlohmann::json(") + (value.get<bool>() ? "true" : "false") + ")";
  if (value.is_number()) return "nlohmann::json(" + cpp_number(value) + ")";
  if (value.is_string()) return "nlohmann::json(" + cpp_string(value.get<std::string>()) + ")";
  std::vector<std::pair<std::string, std::string>> children;
  for (const auto& [key, child] : value.items())
    children.emplace_back(key, json_builder(child, out, counter));
  const std::string name = "v" + std::to_string(counter++);
  if (value.is_array()) {
    out << "  nlohmann::json " << name << " = nlohmann::json::array();\n";
    for (const auto& [key, expr] : children) out << "  " << name << ".push_back(" << expr << ");\n";
  } else {
    out << "  nlohmann::json " << name << " = nlohmann::json::object();\n";
    for (const auto& [key, expr] : children)
      out << "  " << name << "[" << cpp_string(key) << "] = " << expr << ";\n";
  }
  return "std::move(" + name + ")";
}

// ---------------------------------------------------------------------------------------------
// Permission catalogues.

struct PermissionSpec {
  std::string identifier;
  std::vector<std::string> allowed, denied;
  std::vector<std::string> scope_allowed, scope_denied;  // JSON texts
};

struct ManifestSpec {
  std::string key;
  std::optional<std::vector<std::string>> default_members;
  std::vector<PermissionSpec> permissions;  // sorted by identifier bytes
};

std::string rule_identifier(const std::string& prefix, const std::string& command) {
  std::string id = prefix + command;
  std::replace(id.begin(), id.end(), '_', '-');
  return id;
}

ManifestSpec manifest_from(const std::string& key, const Json& data, bool has_default) {
  const std::string w = "manifest \"" + key + "\"";
  reject_unknown(data, {"key", "commands", "default", "permissions"}, w);
  ManifestSpec m;
  m.key = key;
  std::set<std::string> commands;
  for (const auto& command : texts_of(member(data, "commands", w), w + ".commands")) {
    if (command.empty() || !commands.insert(command).second)
      fail(w + ": empty or repeated command \"" + command + "\"");
    m.permissions.push_back({rule_identifier("allow-", command), {command}, {}, {}, {}});
    m.permissions.push_back({rule_identifier("deny-", command), {}, {command}, {}, {}});
  }
  if (data.contains("permissions")) {
    for (const auto& p : data.at("permissions")) {
      reject_unknown(
          p, {"identifier", "commands_allowed", "commands_denied", "scope_allowed", "scope_denied"},
          w + ".permissions");
      PermissionSpec spec;
      spec.identifier = text_of(member(p, "identifier", w), w + " permission identifier");
      if (p.contains("commands_allowed"))
        spec.allowed = texts_of(p.at("commands_allowed"), w + " commands_allowed");
      if (p.contains("commands_denied"))
        spec.denied = texts_of(p.at("commands_denied"), w + " commands_denied");
      for (const auto& [field, target] :
           {std::pair<const char*, std::vector<std::string>*>{"scope_allowed", &spec.scope_allowed},
            std::pair<const char*, std::vector<std::string>*>{"scope_denied",
                                                              &spec.scope_denied}}) {
        if (!p.contains(field)) continue;
        if (!p.at(field).is_array()) fail(w + " " + field + " must be an array");
        for (const auto& entry : p.at(field)) target->push_back(entry.dump());
      }
      m.permissions.push_back(std::move(spec));
    }
  }
  std::sort(
      m.permissions.begin(), m.permissions.end(),
      [](const PermissionSpec& a, const PermissionSpec& b) { return a.identifier < b.identifier; });
  for (std::size_t i = 0; i < m.permissions.size(); ++i) {
    const std::string& id = m.permissions[i].identifier;
    if (id.find('_') != std::string::npos) fail(w + ": identifier \"" + id + "\" contains \"_\"");
    if (i > 0 && m.permissions[i - 1].identifier == id)
      fail(w + ": identifier \"" + id + "\" occurs twice");
  }
  if (has_default)
    m.default_members = texts_of(member(data, "default", w), w + ".default");
  else if (data.contains("default"))
    fail(w + ": the program's own manifest has no default permission");
  return m;
}

// Every default member names a permission of its manifest, or "<key>:default" of another one.
void check_default_members(const std::vector<ManifestSpec>& manifests) {
  std::map<std::string, const ManifestSpec*> by_key;
  for (const auto& m : manifests) by_key[m.key] = &m;
  for (const auto& m : manifests) {
    if (!m.default_members) continue;
    std::set<std::string> seen;
    for (const auto& name : *m.default_members) {
      if (!seen.insert(name).second)
        fail("manifest \"" + m.key + "\": default member \"" + name + "\" occurs twice");
      const bool own = std::any_of(m.permissions.begin(), m.permissions.end(),
                                   [&](const PermissionSpec& p) { return p.identifier == name; });
      if (own) continue;
      const std::string suffix = ":default";
      const bool names_default =
          name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      if (names_default) {
        const auto other = by_key.find(name.substr(0, name.size() - suffix.size()));
        if (other != by_key.end() && other->second != &m && other->second->default_members)
          continue;
      }
      fail("manifest \"" + m.key + "\": default member \"" + name + "\" names no permission");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Output.

struct Inputs {
  std::string config_path, acl_path, catalogues_path, app_url, header_path, source_path;
};

Json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  try {
    return Json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    fail(path + ": " + e.what());
  }
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class ListPool {
 public:
  // A named constant array of the texts, or "{}" for an empty list.
  std::string add(const std::vector<std::string>& items) {
    if (items.empty()) return "{}";
    const std::string name = "list" + std::to_string(count_++);
    out_ << "constexpr std::string_view " << name << "[] = {";
    for (std::size_t i = 0; i < items.size(); ++i) out_ << (i ? ", " : "") << cpp_string(items[i]);
    out_ << "};\n";
    return name;
  }
  std::ostringstream& stream() { return out_; }

 private:
  std::ostringstream out_;
  int count_ = 0;
};

// The three inputs, read and with the web application's address put in.
struct Documents {
  std::string app_url;  // as compiled in: https's default port left out
  Json config, acl, catalogues;
};

Documents read_documents(const Inputs& in) {
  const AppAddress address = check_app_url(in.app_url);
  Documents docs{address.url, read_json(in.config_path), read_json(in.acl_path),
                 read_json(in.catalogues_path)};
  substitute(docs.config, address.url, address.host);
  substitute(docs.acl, address.url, address.host);
  substitute(docs.catalogues, address.url, address.host);
  return docs;
}

// The configuration's top-level texts and the sections that the source is made from.
struct Configuration {
  std::string product_name, executable_name, version, identifier;
  const Json* package = nullptr;
  const Json* app = nullptr;
  const Json* windows = nullptr;
  const Json* plugins = nullptr;
};

Configuration read_configuration(const Json& config) {
  reject_unknown(config,
                 {"product_name", "executable_name", "version", "identifier", "package", "app",
                  "build", "bundle", "plugins"},
                 "configuration");
  Configuration c;
  c.product_name = text_of(member(config, "product_name", "configuration"), "product_name");
  c.executable_name =
      text_of(member(config, "executable_name", "configuration"), "executable_name");
  c.version = text_of(member(config, "version", "configuration"), "version");
  c.identifier = text_of(member(config, "identifier", "configuration"), "identifier");
  check_identifier(c.identifier);
  c.package = &member(config, "package", "configuration");
  reject_unknown(*c.package, {"authors", "description", "package_name"}, "package");
  c.app = &member(config, "app", "configuration");
  reject_unknown(
      *c.app,
      {"windows", "security", "macos_private_api", "global_api_injection", "gtk_application_id"},
      "app");
  c.windows = &member(*c.app, "windows", "app");
  if (!c.windows->is_array()) fail("app.windows must be an array");
  c.plugins = &member(config, "plugins", "configuration");
  if (!c.plugins->is_object()) fail("plugins must be an object");
  return c;
}

// The manifests: the program's own, then the catalogues, stored in key order.
std::vector<ManifestSpec> read_manifests(const Json& acl, const Json& catalogues) {
  reject_unknown(acl, {"app_manifest", "allowed"}, "command table");
  std::vector<ManifestSpec> manifests;
  if (acl.contains("app_manifest")) {
    const Json& own = acl.at("app_manifest");
    manifests.push_back(
        manifest_from(text_of(member(own, "key", "app_manifest"), "app_manifest.key"), own, false));
  }
  if (!catalogues.is_object()) fail("the catalogues must be an object of manifests by key");
  for (const auto& [key, data] : catalogues.items())
    manifests.push_back(manifest_from(key, data, true));
  std::sort(manifests.begin(), manifests.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  for (std::size_t i = 1; i < manifests.size(); ++i)
    if (manifests[i - 1].key == manifests[i].key)
      fail("manifest \"" + manifests[i].key + "\" occurs twice");
  check_default_members(manifests);
  return manifests;
}

// The generated header: the configuration's constants, the table types and the construction
// steps.
std::string header_text(const Inputs& in, const std::string& app_url, const Configuration& c,
                        bool has_app_manifest) {
  const Json& package = *c.package;
  std::ostringstream h;
  h << "// Generated by quarlo-gen-config from " << base_name(in.config_path) << ", "
    << base_name(in.acl_path) << " and " << base_name(in.catalogues_path) << ". Do not edit.\n"
    << "#pragma once\n\n#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
    << "#include \"platform/core/config.h\"\n\n"
    << "namespace config {\n\n"
    << "// The plain name of the configuration file that the built-in configuration comes from.\n"
    << "inline constexpr std::string_view kConfigFileName = "
    << cpp_string(base_name(in.config_path)) << ";\n"
    << "// The web application's address compiled into this build.\n"
    << "inline constexpr std::string_view kAppUrl = " << cpp_string(app_url) << ";\n\n"
    << "namespace generated {\n\n"
    << "inline constexpr std::string_view kProductName = " << cpp_string(c.product_name) << ";\n"
    << "inline constexpr std::string_view kExecutableName = " << cpp_string(c.executable_name)
    << ";\n"
    << "inline constexpr std::string_view kVersion = " << cpp_string(c.version) << ";\n"
    << "inline constexpr std::string_view kIdentifier = " << cpp_string(c.identifier) << ";\n"
    << "inline constexpr std::string_view kAuthors = "
    << cpp_string(text_of(member(package, "authors", "package"), "package.authors")) << ";\n"
    << "inline constexpr std::string_view kDescription = "
    << cpp_string(text_of(member(package, "description", "package"), "package.description"))
    << ";\n"
    << "inline constexpr std::string_view kPackageName = "
    << cpp_string(text_of(member(package, "package_name", "package"), "package.package_name"))
    << ";\n"
    << "inline constexpr bool kHasAppManifest = " << (has_app_manifest ? "true" : "false")
    << ";\n\n"
    << "struct PermissionData {\n  std::string_view identifier;\n  std::span<const "
       "std::string_view> commands_allowed;\n"
    << "  std::span<const std::string_view> commands_denied;\n"
    << "  std::span<const std::string_view> scope_allowed;  // JSON texts\n"
    << "  std::span<const std::string_view> scope_denied;   // JSON texts\n};\n\n"
    << "struct ManifestData {\n  std::string_view key;\n  bool has_default_permission;\n"
    << "  std::span<const std::string_view> default_members;\n  std::span<const PermissionData> "
       "permissions;  // identifier order\n};\n\n"
    << "struct GrantData {\n  std::string_view remote;  // URL-pattern constructor string; empty: "
       "local pages\n"
    << "  std::span<const std::string_view> windows;\n  std::span<const std::string_view> "
       "webviews;\n};\n\n"
    << "struct RowData {\n  std::string_view command;\n  std::span<const GrantData> grants;\n};\n\n"
    << "// The manifests in key order.\nstd::span<const ManifestData> manifests();\n"
    << "// The allowed rows in command order.\nstd::span<const RowData> allowed_rows();\n\n"
    << "// Construction steps of the configuration record, in the order they are called.\n"
    << "void set_identity(platform::AppConfig& config);\n"
    << "void add_window_definitions(platform::AppConfig& config);\n"
    << "void set_security(platform::AppConfig& config);\n"
    << "void set_build(platform::AppConfig& config);\n"
    << "void set_bundle(platform::AppConfig& config);\n"
    << "void set_plugins(platform::AppConfig& config);\n\n"
    << "// Provided by the context builder: built-in addresses parsed, or a fatal stop.\n"
    << "web::Url built_in_url(std::string_view text);\n"
    << "platform::WindowUrl built_in_external_url(std::string_view text);\n\n"
    << "}  // namespace generated\n}  // namespace config\n";
  return h.str();
}

// The constant tables of the source: text lists, permissions, grants, and the rows of the
// manifest and command tables that refer to them.
struct Tables {
  ListPool pool;
  std::ostringstream tables;
  std::vector<std::string> manifest_rows;
  std::vector<std::string> row_lines;
};

void add_manifest_tables(const std::vector<ManifestSpec>& manifests, Tables& t) {
  ListPool& pool = t.pool;
  std::ostringstream& tables = t.tables;
  std::vector<std::string>& manifest_rows = t.manifest_rows;
  for (std::size_t mi = 0; mi < manifests.size(); ++mi) {
    const auto& m = manifests[mi];
    std::string perms = "{}";
    if (!m.permissions.empty()) {
      perms = "manifest" + std::to_string(mi) + "_permissions";
      std::ostringstream rows;
      for (const auto& p : m.permissions)
        rows << "    {" << cpp_string(p.identifier) << ", " << pool.add(p.allowed) << ", "
             << pool.add(p.denied) << ", " << pool.add(p.scope_allowed) << ", "
             << pool.add(p.scope_denied) << "},\n";
      tables << "constexpr PermissionData " << perms << "[] = {\n" << rows.str() << "};\n";
    }
    const std::string defaults = m.default_members ? pool.add(*m.default_members) : "{}";
    manifest_rows.push_back("    {" + cpp_string(m.key) + ", " +
                            (m.default_members ? "true" : "false") + ", " + defaults + ", " +
                            perms + "},\n");
  }
}

// The allowed rows in command order, each with its grants.
void add_command_rows(const Json& acl, Tables& t) {
  ListPool& pool = t.pool;
  std::ostringstream& tables = t.tables;
  std::vector<std::string>& row_lines = t.row_lines;
  if (acl.contains("allowed")) {
    std::set<std::string> seen;
    std::vector<std::pair<std::string, const Json*>> rows;
    for (const auto& row : acl.at("allowed")) {
      reject_unknown(row, {"command", "grants"}, "allowed row");
      const std::string command =
          text_of(member(row, "command", "allowed row"), "allowed row command");
      if (!seen.insert(command).second) fail("allowed row \"" + command + "\" occurs twice");
      rows.emplace_back(command, &row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
      const auto& [command, row] = rows[ri];
      const std::string w = "allowed row \"" + command + "\"";
      const Json& grants = member(*row, "grants", w);
      if (!grants.is_array() || grants.empty()) fail(w + ": grants must be a non-empty array");
      const std::string name = "row" + std::to_string(ri) + "_grants";
      std::ostringstream g;
      for (const auto& grant : grants) {
        reject_unknown(grant, {"local", "remote", "windows", "webviews"}, w);
        const bool local = grant.contains("local") && bool_of(grant.at("local"), w + ".local");
        const bool remote = grant.contains("remote");
        if (local == remote) fail(w + ": a grant is either local or remote");
        const std::string pattern = remote ? text_of(grant.at("remote"), w + ".remote") : "";
        if (remote && pattern.empty()) fail(w + ": empty remote pattern");
        const auto windows_list = grant.contains("windows")
                                      ? texts_of(grant.at("windows"), w + ".windows")
                                      : std::vector<std::string>{};
        const auto webviews_list = grant.contains("webviews")
                                       ? texts_of(grant.at("webviews"), w + ".webviews")
                                       : std::vector<std::string>{};
        if (windows_list.empty() && webviews_list.empty())
          fail(w + ": a grant names no window or web view");
        g << "    {" << cpp_string(pattern) << ", " << pool.add(windows_list) << ", "
          << pool.add(webviews_list) << "},\n";
      }
      tables << "constexpr GrantData " << name << "[] = {\n" << g.str() << "};\n";
      row_lines.push_back("    {" + cpp_string(command) + ", " + name + "},\n");
    }
  }
}

// The generated source: the tables and the construction steps of the configuration record.
std::string source_text(const Inputs& in, const Json& config, const Configuration& c, Tables& t) {
  const Json& app = *c.app;
  const Json& windows = *c.windows;
  const Json& plugins = *c.plugins;
  ListPool& pool = t.pool;
  std::ostringstream& tables = t.tables;
  const std::vector<std::string>& manifest_rows = t.manifest_rows;
  const std::vector<std::string>& row_lines = t.row_lines;
  std::ostringstream s;
  s << "// Generated by quarlo-gen-config. Do not edit.\n#include \"" << base_name(in.header_path)
    << "\"\n\n"
    << "#include <string>\n#include <utility>\n\n#include <nlohmann/json.hpp>\n\n"
    << "namespace config::generated {\nnamespace {\n\n";
  s << pool.stream().str() << "\n" << tables.str() << "\n";
  s << "constexpr ManifestData manifest_table[] = {\n";
  for (const auto& line : manifest_rows) s << line;
  s << "};\n\n";
  if (row_lines.empty()) {
    s << "constexpr std::span<const RowData> row_table{};\n\n";
  } else {
    s << "constexpr RowData row_table[] = {\n";
    for (const auto& line : row_lines) s << line;
    s << "};\n\n";
  }
  s << "}  // namespace\n\n"
    << "std::span<const ManifestData> manifests() { return manifest_table; }\n"
    << "std::span<const RowData> allowed_rows() { return row_table; }\n\n";

  s << "void set_identity(platform::AppConfig& config) {\n"
    << "  config.schema_reference.reset();\n"
    << "  config.product_name = std::string(kProductName);\n"
    << "  config.executable_name = std::string(kExecutableName);\n"
    << "  config.version = std::string(kVersion);\n"
    << "  config.identifier = std::string(kIdentifier);\n}\n\n";
  s << "void add_window_definitions(platform::AppConfig& config) {\n";
  for (std::size_t i = 0; i < windows.size(); ++i) s << window_code(windows[i], i);
  s << "}\n\n";
  s << "void set_security(platform::AppConfig& config) {\n  platform::SecurityPolicy& s = "
       "config.app.security;\n"
    << security_code(member(app, "security", "app"))
    << bool_code(app, "macos_private_api", "config.app.macos_private_api", "app")
    << bool_code(app, "global_api_injection", "config.app.global_api_injection", "app")
    << bool_code(app, "gtk_application_id", "config.app.gtk_application_id", "app") << "}\n\n";
  s << "void set_build(platform::AppConfig& config) {\n  platform::BuildConfig& b = config.build;\n"
    << build_code(config.contains("build") ? config.at("build") : Json::object()) << "}\n\n";
  s << "void set_bundle(platform::AppConfig& config) {\n  platform::BundleConfig& b = "
       "config.bundle;\n"
    << bundle_code(config.contains("bundle") ? config.at("bundle") : Json::object()) << "}\n\n";
  s << "void set_plugins(platform::AppConfig& config) {\n  config.plugins = "
       "nlohmann::json::object();\n";
  int counter = 0;
  for (const auto& [name, value] : plugins.items()) {
    std::ostringstream statements;
    const std::string expr = json_builder(value, statements, counter);
    s << statements.str() << "  config.plugins[" << cpp_string(name) << "] = " << expr << ";\n";
  }
  s << "}\n\n}  // namespace config::generated\n";
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) fail("cannot write " + path);
}

void generate(const Inputs& in) {
  const Documents docs = read_documents(in);
  const Configuration configuration = read_configuration(docs.config);
  const std::vector<ManifestSpec> manifests = read_manifests(docs.acl, docs.catalogues);
  const std::string header =
      header_text(in, docs.app_url, configuration, docs.acl.contains("app_manifest"));
  Tables tables;
  add_manifest_tables(manifests, tables);
  add_command_rows(docs.acl, tables);
  const std::string source = source_text(in, docs.config, configuration, tables);
  write_file(in.header_path, header);
  write_file(in.source_path, source);
}

}  // namespace

int main(int argc, char** argv) {
  Inputs in;
  const std::map<std::string, std::string*> options = {
      {"--config", &in.config_path},         {"--acl", &in.acl_path},
      {"--catalogues", &in.catalogues_path}, {"--app-url", &in.app_url},
      {"--header", &in.header_path},         {"--source", &in.source_path}};
  for (int i = 1; i < argc; ++i) {
    const auto it = options.find(argv[i]);
    if (it == options.end() || i + 1 >= argc) {
      std::cerr << "quarlo-gen-config: unexpected argument \"" << argv[i] << "\"\n";
      return 2;
    }
    *it->second = argv[++i];
  }
  for (const auto& [name, target] : options) {
    if (target->empty() && name != "--app-url") {
      std::cerr << "quarlo-gen-config: " << name << " is missing\n";
      return 2;
    }
  }
  try {
    generate(in);
  } catch (const GenError& e) {
    std::cerr << "quarlo-gen-config: error: " << e.message << "\n";
    return 1;
  }
  return 0;
}
