/*
 * Adds a share to GTK's bookmark list. It takes an exclusive lock on the list's folder, reads the
 * list within a size bound, lets add_bookmark build the new text, and replaces the file as a
 * whole. Every failure returns a reason that names the path involved; an empty string means
 * success, including when add_bookmark asks for no change.
 */
#include "platform/gtk/net/bookmarks_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/gtk/net/share.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/whole_file.h"

namespace quarlo_net {

namespace {

std::string reason(std::string_view what, const std::string& path) {
  return std::string(what) + ": " + path;
}

}  // namespace

std::string remember_share(std::string_view uri, std::string_view label) {
  namespace posix = platform::posix;
  const std::string dir = std::string(g_get_user_config_dir()) + "/gtk-3.0";
  const std::string path = dir + "/bookmarks";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return reason(g_strerror(errno), dir);
  // The lock is held on the folder's descriptor until the function returns, so it covers both the
  // read and the replacement of the file.
  const posix::UniqueFd lock(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!lock) return reason(g_strerror(errno), dir);
  const int locked =
      posix::lock_exclusive(lock.get(), std::chrono::milliseconds(kBookmarksLockMilliseconds));
  // With the 5000 ms limit the message reads "seit 5 Sekunden".
  if (locked == ETIMEDOUT) {
    return reason("Der Ordner der Lesezeichen ist seit " +
                      std::to_string(kBookmarksLockMilliseconds / 1000) +
                      " Sekunden von einem anderen Programm gesperrt",
                  dir);
  }
  if (locked != 0) return reason(g_strerror(locked), dir);

  struct stat before {};
  // This stat, made before reading, only picks a clearer reason when the read fails.
  const bool existed = stat(path.c_str(), &before) == 0;
  const auto list = posix::read_regular_file(path, kBookmarksLimit);
  if (!list) {
    if (existed && !S_ISREG(before.st_mode)) {
      return reason("Die Lesezeichen sind keine gewöhnliche Datei", path);
    }
    if (existed && static_cast<std::uintmax_t>(before.st_size) > kBookmarksLimit) {
      return reason("Die Lesezeichen sind größer als " +
                        std::to_string(kBookmarksLimit / (1024 * 1024)) + " MiB",
                    path);
    }
    return list.error_text();
  }
  // A list with no text yet is treated as empty.
  const std::optional<std::string> updated =
      add_bookmark(list->value_or(std::string()), uri, label);
  // With no new text, nothing is written and the call still succeeds.
  if (!updated) return {};
  const auto written = posix::write_file_atomically(path, *updated);
  if (!written) return written.error_text();
  // Replaced under the folder's lock, with the mode the list had.
  if (existed && chmod(path.c_str(), before.st_mode & 07777) != 0) {
    return reason(g_strerror(errno), path);
  }
  return {};
}

}  // namespace quarlo_net
