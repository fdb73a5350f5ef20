// Exclusive flock()s on lock files: a process holds one for as long as it uses what the file
// guards (a directory, a socket's place, a file it replaces). The kernel drops the lock when the
// holder ends, however it ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/fd.h"
#include "quarlo/result.h"

namespace platform::posix {

// How long to wait for a lock that another holds: nullopt waits however long that takes, a zero
// bound tries once.
using LockWait = std::optional<std::chrono::milliseconds>;

// Takes an exclusive lock on `fd`: 0 once it is held, ETIMEDOUT when `wait` passed first, else the
// errno of the failed flock.
int lock_exclusive(int fd, LockWait wait);

// A held lock; released when the object goes.
class FileLock {
 public:
  explicit FileLock(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  int fd() const noexcept { return fd_.get(); }

 private:
  UniqueFd fd_;
};

enum class LockFileOpen {
  kCreate,    // created with mode 0600 when missing
  kExisting,  // a missing file is the error ENOENT
};

// Opens the lock file `name` in the directory `dir_fd` (never through a symbolic link), which must
// then be a regular file of this user, and locks it as lock_exclusive() does. nullopt when `wait`
// passed while another held it. Errors name the file as `directory`/`name`.
quarlo::Result<std::optional<FileLock>> lock_file(int dir_fd, const std::string& directory,
                                                  std::string_view name, LockWait wait,
                                                  LockFileOpen how = LockFileOpen::kCreate);

}  // namespace platform::posix
