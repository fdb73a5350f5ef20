/*
 * Works out the application's per-user folders from an XDG variable or HOME, and decides whether
 * XDG_RUNTIME_DIR may serve as the runtime directory. The functions that read the environment only
 * fetch variables with getenv. They hand the values to user_directory and
 * is_private_runtime_directory, which do all the checking. Callers can therefore test those two
 * with chosen values.
 */
#include "platform/core/user_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {
namespace {

// An unset value, an empty one and a relative one all fail this test.
bool is_absolute(std::optional<std::string_view> path) {
  return path && !path->empty() && path->front() == '/';
}

}  // namespace

std::optional<std::string_view> environment_folder(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

bool is_private_runtime_directory(std::string_view path) {
  if (!is_absolute(path)) return false;
  struct stat info {};
  // stat needs a NUL-terminated string, and a string_view gives no such promise.
  const std::string text(path);
  // The owner must be the effective user, and the mask 077 covers every group and other permission
  // bit. Mode 0700 passes, while 0750 or 0711 fails.
  return ::stat(text.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 077) == 0;
}

std::optional<std::string> runtime_directory_from_environment() {
  const auto value = environment_folder("XDG_RUNTIME_DIR");
  if (!value || !is_private_runtime_directory(*value)) return std::nullopt;
  return std::string(*value);
}

quarlo::Result<std::string> user_directory(std::string_view identifier,
                                           std::optional<std::string_view> xdg_value,
                                           std::optional<std::string_view> home,
                                           std::string_view home_fallback) {
  if (identifier.empty()) return quarlo::make_error("empty application identifier");
  std::string base;
  if (is_absolute(xdg_value)) {
    base = std::string(*xdg_value);
  } else if (is_absolute(home)) {
    base = std::string(*home) + "/" + std::string(home_fallback);
  } else {
    return quarlo::make_error("no folder for the application's files (XDG base directory, HOME)");
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // For example, base "/home/u/.config//" with identifier "app" gives "/home/u/.config/app".
  return base + "/" + std::string(identifier);
}

quarlo::Result<std::string> user_directory_from_environment(std::string_view identifier,
                                                            const char* xdg_variable,
                                                            std::string_view home_fallback) {
  return user_directory(identifier, environment_folder(xdg_variable), environment_folder("HOME"),
                        home_fallback);
}

}  // namespace platform
