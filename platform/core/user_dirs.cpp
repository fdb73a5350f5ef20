#include "platform/core/user_dirs.h"

#include <cstdlib>

namespace platform {
namespace {

bool is_absolute(std::optional<std::string_view> path) {
  return path && !path->empty() && path->front() == '/';
}

std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

web::Result<std::string> user_directory(std::string_view identifier,
                                        std::optional<std::string_view> xdg_value,
                                        std::optional<std::string_view> home,
                                        std::string_view home_fallback) {
  if (identifier.empty()) return web::make_error("empty application identifier");
  std::string base;
  if (is_absolute(xdg_value)) {
    base = std::string(*xdg_value);
  } else if (is_absolute(home)) {
    base = std::string(*home) + "/" + std::string(home_fallback);
  } else {
    return web::make_error("no folder for the application's files (XDG base directory, HOME)");
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + std::string(identifier);
}

web::Result<std::string> user_directory_from_environment(std::string_view identifier,
                                                         const char* xdg_variable,
                                                         std::string_view home_fallback) {
  return user_directory(identifier, environment(xdg_variable), environment("HOME"), home_fallback);
}

}  // namespace platform
