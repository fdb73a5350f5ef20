#include "platform/facilities/window_state_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/core/user_dirs.h"
#include "platform/core/window.h"
#include "platform/posix/fd.h"

namespace platform {

namespace {

using ordered_json = nlohmann::ordered_json;

std::string errno_text(std::string_view what, const std::string& path, int error) {
  return std::string(what) + " " + path + ": " + std::strerror(error);
}

template <class Int>
bool read_integer(const nlohmann::json& object, const char* key, Int& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(value);
    return true;
  }
  auto value = it->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return false;
  }
  out = static_cast<Int>(value);
  return true;
}

bool read_bool(const nlohmann::json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

// The overlap of [a, a + a_len) and [b, b + b_len), in 64-bit arithmetic.
std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

}  // namespace

std::string format_window_state_file(const WindowStateMap& states) {
  ordered_json root = ordered_json::object();
  for (const auto& [label, s] : states) {
    ordered_json entry = ordered_json::object();
    entry["width"] = s.width;
    entry["height"] = s.height;
    entry["x"] = s.x;
    entry["y"] = s.y;
    entry["prev_x"] = s.prev_x;
    entry["prev_y"] = s.prev_y;
    entry["maximized"] = s.maximized;
    entry["visible"] = s.visible;
    entry["decorated"] = s.decorated;
    entry["fullscreen"] = s.fullscreen;
    root[label] = std::move(entry);
  }
  return root.dump(2);
}

namespace {

bool read_entry(const nlohmann::json& entry, SavedWindowState& s) {
  return entry.is_object() && read_integer(entry, "width", s.width) &&
         read_integer(entry, "height", s.height) && read_integer(entry, "x", s.x) &&
         read_integer(entry, "y", s.y) && read_integer(entry, "prev_x", s.prev_x) &&
         read_integer(entry, "prev_y", s.prev_y) && read_bool(entry, "maximized", s.maximized) &&
         read_bool(entry, "visible", s.visible) && read_bool(entry, "decorated", s.decorated) &&
         read_bool(entry, "fullscreen", s.fullscreen);
}

}  // namespace

web::Result<WindowStateMap> parse_window_state_file(std::string_view text) {
  nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return web::make_error("window state: not JSON");
  if (!root.is_object()) return web::make_error("window state: not a JSON object");
  WindowStateMap states;
  for (const auto& [label, entry] : root.items()) {
    SavedWindowState s;
    if (!read_entry(entry, s)) {
      return web::make_error("window state: " + label + " has a missing or invalid value");
    }
    states.emplace(label, s);
  }
  return states;
}

WindowStateMap parse_well_formed_window_states(std::string_view text) {
  nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  WindowStateMap states;
  if (!root.is_object()) return states;
  for (const auto& [label, entry] : root.items()) {
    SavedWindowState s;
    if (read_entry(entry, s)) states.emplace(label, s);
  }
  return states;
}

WindowStateMap merge_window_states(WindowStateMap on_disk, const WindowStateMap& recorded) {
  for (const auto& [label, state] : recorded) on_disk.insert_or_assign(label, state);
  return on_disk;
}

SavedWindowState record_placement(const PhysicalPlacement& now,
                                  std::optional<NormalRectangle> normal,
                                  std::optional<SavedPosition> kept) {
  SavedWindowState s;
  s.width = now.width;
  s.height = now.height;
  s.x = now.x;
  s.y = now.y;
  s.prev_x = now.x;
  s.prev_y = now.y;
  s.maximized = now.maximized;
  s.fullscreen = now.fullscreen;
  s.visible = now.visible;
  s.decorated = now.decorated;
  if ((now.maximized || now.fullscreen) && normal) {
    s.prev_x = normal->x;
    s.prev_y = normal->y;
    if (normal->width > 0 && normal->height > 0) {
      s.width = normal->width;
      s.height = normal->height;
    }
  }
  if (!now.position_known && kept) {
    s.x = kept->x;
    s.y = kept->y;
    s.prev_x = kept->prev_x;
    s.prev_y = kept->prev_y;
  }
  return s;
}

bool lies_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                     std::span<const MonitorArea> monitors) {
  if (width == 0 || height == 0) return false;
  const std::int64_t need_w = std::min<std::int64_t>(kVisibleMargin, width);
  const std::int64_t need_h = std::min<std::int64_t>(kVisibleMargin, height);
  return std::any_of(monitors.begin(), monitors.end(), [&](const MonitorArea& m) {
    return overlap(x, width, m.x, m.width) >= need_w && overlap(y, height, m.y, m.height) >= need_h;
  });
}

std::optional<PhysicalPlacement> restored_placement(const PhysicalPlacement& current,
                                                    const SavedWindowState& saved,
                                                    WindowStateFlags flags,
                                                    std::span<const MonitorArea> monitors) {
  PhysicalPlacement result = current;
  if (flags.has(WindowStateFlags::kSize)) {
    result.width = saved.width;
    result.height = saved.height;
  }
  if (flags.has(WindowStateFlags::kPosition)) {
    const bool away = saved.maximized || saved.fullscreen;
    result.x = away ? saved.prev_x : saved.x;
    result.y = away ? saved.prev_y : saved.y;
  }
  if (flags.has(WindowStateFlags::kMaximized)) result.maximized = saved.maximized;
  if (flags.has(WindowStateFlags::kFullscreen)) result.fullscreen = saved.fullscreen;
  if (flags.has(WindowStateFlags::kVisible)) result.visible = saved.visible;
  if (flags.has(WindowStateFlags::kDecorations)) result.decorated = saved.decorated;
  if (result.width == 0 || result.height == 0) return std::nullopt;
  if (!current.position_known ||
      lies_on_monitor(result.x, result.y, result.width, result.height, monitors)) {
    return result;
  }
  if (monitors.empty()) return std::nullopt;
  // The monitor it was on is gone: keep the size, on the primary monitor.
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const MonitorArea& m) { return m.primary; });
  const MonitorArea& area = primary != monitors.end() ? *primary : monitors.front();
  result.width = std::min(result.width, area.width);
  result.height = std::min(result.height, area.height);
  result.x = static_cast<std::int32_t>(area.x + (std::int64_t{area.width} - result.width) / 2);
  result.y = static_cast<std::int32_t>(area.y + (std::int64_t{area.height} - result.height) / 2);
  return result;
}

web::Result<std::string> window_state_directory(std::string_view identifier,
                                                std::optional<std::string_view> xdg_config_home,
                                                std::optional<std::string_view> home) {
  auto directory = user_directory(identifier, xdg_config_home, home, ".config");
  if (!directory) return web::make_error("window state: " + directory.error_text());
  return directory;
}

web::Result<void> create_directories(const std::string& path) {
  if (path.empty() || path.front() != '/') return web::make_error("not an absolute path: " + path);
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return web::make_error(errno_text("cannot create", prefix, errno));
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return web::make_error("not a directory: " + path);
  }
  return {};
}

web::Result<std::optional<std::string>> read_text_file(const std::string& path,
                                                       std::size_t max_bytes) {
  // Looked at before it is opened, so that nothing but a regular file is ever opened (opening a
  // FIFO waits for a writer; a device may do anything); checked again on the open descriptor.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return web::make_error(errno_text("cannot open", path, errno));
  }
  if (!S_ISREG(named.st_mode)) return web::make_error("not a regular file: " + path);
  if (static_cast<std::uintmax_t>(named.st_size) > max_bytes) {
    return web::make_error("too large: " + path);
  }
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return web::make_error(errno_text("cannot open", path, errno));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return web::make_error("not a regular file: " + path);
  }
  // The file may grow after the check: read one byte more than allowed to tell.
  std::string text;
  char buffer[16384];
  while (text.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - text.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return web::make_error(errno_text("cannot read", path, errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > max_bytes) return web::make_error("too large: " + path);
  return std::optional<std::string>(std::move(text));
}

namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

// "<name>.tmp-<digits>": a temporary of a write of `name`.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  if (!entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(kTemporaryInfix)) return false;
  entry.remove_prefix(kTemporaryInfix.size());
  return !entry.empty() &&
         std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the temporaries of `name` in the directory that no writer holds any more.
void remove_stale_temporaries(int dir_fd, std::string_view name) {
  const int listing = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* entry_name = entry->d_name;
    if (!is_temporary_of(entry_name, name)) continue;
    const posix::UniqueFd fd(
        ::openat(dir_fd, entry_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) continue;
    struct stat held {};
    struct stat now {};
    // A writer at work holds its lock; the name must still be the file that was locked.
    if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, entry_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      ::unlinkat(dir_fd, entry_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

web::Result<void> write_file_atomically(const std::string& path, std::string_view contents,
                                        const AtomicWriteFault& fault) {
  auto fails = [&](AtomicWriteStep step) { return fault && fault(step); };
  const auto slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string temp_name = name + std::string(kTemporaryInfix) + std::to_string(::getpid());
  const std::string temp = path + std::string(kTemporaryInfix) + std::to_string(::getpid());

  const posix::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return web::make_error(errno_text("cannot open", directory, errno));
  remove_stale_temporaries(dir.get(), name);

  // Unnamed while it is written (nothing is left when the write is cut short); else named at
  // once. Locked either way, so that no other write takes it for a stale one.
  bool named = false;
  posix::UniqueFd fd;
  if (fails(AtomicWriteStep::CreateTemp)) {
    errno = EIO;
  } else {
    fd.reset(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd) {
      named = true;
      fd.reset(::openat(dir.get(), temp_name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    }
  }
  if (!fd || ::flock(fd.get(), LOCK_EX) != 0) {
    const int error = errno;
    if (fd && named) ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return web::make_error(errno_text("cannot create", temp, error));
  }

  auto abandon = [&](std::string_view what, int error) -> web::Result<void> {
    if (named) ::unlinkat(dir.get(), temp_name.c_str(), 0);
    fd.reset();
    return web::make_error(errno_text(what, temp, error));
  };

  if (fails(AtomicWriteStep::Write)) return abandon("cannot write", EIO);
  if (const int error = posix::write_all(fd.get(), contents); error != 0) {
    return abandon("cannot write", error);
  }
  // Runs one step (or its injected failure); the errno of a failed step, 0 on success.
  auto run = [&](AtomicWriteStep step, auto&& call) -> int {
    if (fails(step)) return EIO;
    return call() == 0 ? 0 : errno;
  };
  if (int error = run(AtomicWriteStep::SyncFile, [&] { return ::fsync(fd.get()); })) {
    return abandon("cannot flush", error);
  }
  if (int error = run(AtomicWriteStep::Rename, [&] {
        if (!named) {
          // The complete file gets its name: the link goes through the descriptor's /proc entry,
          // which needs no privilege.
          const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
          if (::linkat(AT_FDCWD, self.c_str(), dir.get(), temp_name.c_str(), AT_SYMLINK_FOLLOW) !=
              0) {
            return -1;
          }
          named = true;
        }
        return ::renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str());
      })) {
    return abandon("cannot rename onto " + path + " from", error);
  }
  // The lock goes with the close, after the rename: no other write saw the temporary unlocked.
  // The data is flushed already; the close can lose nothing.
  fd.reset();
  // The new file is in place; flush the directory entry so that it survives a crash.
  const int dir_error = run(AtomicWriteStep::SyncDirectory, [&] { return ::fsync(dir.get()); });
  if (dir_error) return web::make_error(errno_text("cannot flush", directory, dir_error));
  return {};
}

}  // namespace platform
