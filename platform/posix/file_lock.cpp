#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/posix/system_error.h"

namespace platform::posix {
namespace {

// How often a bounded wait tries again.
constexpr auto kRetry = std::chrono::milliseconds(20);

}  // namespace

int lock_exclusive(int fd, LockWait wait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = wait ? Clock::now() + *wait : Clock::time_point::max();
  // A bounded wait polls: a holder that stopped while it held the lock holds up nobody for ever.
  while (::flock(fd, wait ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || !wait) return errno;
    const auto now = Clock::now();
    if (now >= deadline) return ETIMEDOUT;
    std::this_thread::sleep_for(std::min<Clock::duration>(kRetry, deadline - now));
  }
  return 0;
}

quarlo::Result<std::optional<FileLock>> lock_file(int dir_fd, const std::string& directory,
                                                  std::string_view name, LockWait wait,
                                                  LockFileOpen how) {
  const std::string file(name);
  const std::string path = directory + "/" + file;
  const int flags = how == LockFileOpen::kCreate ? O_RDWR | O_CREAT : O_RDONLY;
  // Never waits on opening: a FIFO planted in its place is refused like any other non-file.
  UniqueFd fd(::openat(dir_fd, file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return system_error(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(path, errno);
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    return quarlo::make_error(path + ": not a file of this user");
  }
  if (const int error = lock_exclusive(fd.get(), wait); error != 0) {
    if (error == ETIMEDOUT) return std::optional<FileLock>{};
    return system_error(path, error);
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace platform::posix
