#include "platform/gtk/net/bookmarks_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/gtk/net/share.h"

namespace quarlo_net {

namespace {

std::string reason(std::string_view what, const std::string& path) {
  return std::string(what) + ": " + path;
}

// An exclusive flock on `fd`, tried until `milliseconds` have passed; 0 or the errno.
int lock_bounded(int fd, int milliseconds) {
  timespec step{0, 50 * 1000 * 1000};
  for (int waited = 0;; waited += 50) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return errno;
    if (waited >= milliseconds) return ETIMEDOUT;
    nanosleep(&step, nullptr);
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Lock {
  int fd = -1;
  ~Lock() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string remember_share(std::string_view uri, std::string_view label) {
  const std::string dir = std::string(g_get_user_config_dir()) + "/gtk-3.0";
  const std::string path = dir + "/bookmarks";
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return reason(g_strerror(errno), dir);
  Lock lock;
  lock.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (lock.fd < 0) return reason(g_strerror(errno), dir);
  if (const int error = lock_bounded(lock.fd, kBookmarksLockMilliseconds); error != 0) {
    if (error == ETIMEDOUT) {
      return reason("Der Ordner der Lesezeichen ist seit " +
                        std::to_string(kBookmarksLockMilliseconds / 1000) +
                        " Sekunden von einem anderen Programm gesperrt",
                    dir);
    }
    return reason(g_strerror(error), dir);
  }

  // O_NONBLOCK: opening a FIFO does not wait for a writer.
  std::string list;
  std::optional<mode_t> mode;
  const int in = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0 && errno != ENOENT) return reason(g_strerror(errno), path);
  if (in >= 0) {
    struct stat st {};
    std::string failure;
    if (fstat(in, &st) != 0) {
      failure = reason(g_strerror(errno), path);
    } else if (!S_ISREG(st.st_mode)) {
      failure = reason("Die Lesezeichen sind keine gewöhnliche Datei", path);
    } else {
      mode = st.st_mode & 07777;
      char buffer[65536];
      for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          failure = reason(g_strerror(errno), path);
          break;
        }
        if (n == 0) break;
        list.append(buffer, static_cast<std::size_t>(n));
        if (list.size() > kBookmarksLimit) {
          failure = reason("Die Lesezeichen sind größer als " +
                               std::to_string(kBookmarksLimit / (1024 * 1024)) + " MiB",
                           path);
          break;
        }
      }
    }
    close(in);
    if (!failure.empty()) return failure;
  }

  const std::optional<std::string> updated = add_bookmark(list, uri, label);
  if (!updated) return {};
  const std::string temporary = path + ".tmp-" + std::to_string(getpid());
  const int out =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return reason(g_strerror(errno), temporary);
  int failed = 0;
  if (mode && fchmod(out, *mode) != 0) {
    failed = errno;
  } else if (!write_all(out, *updated)) {
    failed = errno != 0 ? errno : EIO;
  } else if (fsync(out) != 0) {
    failed = errno;
  }
  if (close(out) != 0 && failed == 0) failed = errno;
  if (failed == 0 && rename(temporary.c_str(), path.c_str()) != 0) failed = errno;
  if (failed != 0) {
    unlink(temporary.c_str());
    return reason(g_strerror(failed), path);
  }
  return {};
}

}  // namespace quarlo_net
