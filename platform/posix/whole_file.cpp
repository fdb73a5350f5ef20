#include "platform/posix/whole_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/fd.h"
#include "platform/posix/file_lock.h"
#include "platform/posix/system_error.h"

namespace platform::posix {

quarlo::Result<std::optional<std::string>> read_regular_file(const std::string& path,
                                                             std::size_t max_bytes) {
  // Looked at before it is opened, so that nothing but a regular file is ever opened (opening a
  // FIFO waits for a writer; a device may do anything); checked again on the open descriptor.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return system_error("cannot open " + path, errno);
  }
  if (!S_ISREG(named.st_mode)) return quarlo::make_error("not a regular file: " + path);
  if (static_cast<std::uintmax_t>(named.st_size) > max_bytes) {
    return quarlo::make_error("too large: " + path);
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return system_error("cannot open " + path, errno);
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
    return quarlo::make_error("not a regular file: " + path);
  }
  // The file may grow after the check: read one byte more than allowed to tell.
  std::string text;
  char buffer[16384];
  while (text.size() <= max_bytes) {
    const std::size_t want = std::min(sizeof buffer, max_bytes + 1 - text.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error("cannot read " + path, errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > max_bytes) return quarlo::make_error("too large: " + path);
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
    const UniqueFd fd(
        ::openat(dir_fd, entry_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd) continue;
    struct stat held {};
    struct stat now {};
    // A writer at work holds its lock; the name must still be the file that was locked.
    if (::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        lock_exclusive(fd.get(), std::chrono::milliseconds(0)) == 0 &&
        ::fstatat(dir_fd, entry_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      ::unlinkat(dir_fd, entry_name, 0);
    }
  }
  ::closedir(dir);
}

}  // namespace

quarlo::Result<void> write_file_atomically(const std::string& path, std::string_view contents,
                                           const AtomicWriteFault& fault) {
  auto fails = [&](AtomicWriteStep step) { return fault && fault(step); };
  const auto slash = path.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string temp_name = name + std::string(kTemporaryInfix) + std::to_string(::getpid());
  const std::string temp = path + std::string(kTemporaryInfix) + std::to_string(::getpid());

  const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return system_error("cannot open " + directory, errno);
  remove_stale_temporaries(dir.get(), name);

  // Unnamed while it is written (nothing is left when the write is cut short); else named at
  // once. Locked either way, so that no other write takes it for a stale one.
  bool named = false;
  UniqueFd fd;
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
  if (const int error = fd ? lock_exclusive(fd.get(), std::nullopt) : errno; error != 0) {
    if (fd && named) ::unlinkat(dir.get(), temp_name.c_str(), 0);
    return system_error("cannot create " + temp, error);
  }

  auto abandon = [&](std::string_view what, int error) -> quarlo::Result<void> {
    if (named) ::unlinkat(dir.get(), temp_name.c_str(), 0);
    fd.reset();
    return system_error(std::string(what) + " " + temp, error);
  };

  if (fails(AtomicWriteStep::Write)) return abandon("cannot write", EIO);
  if (const int error = write_all(fd.get(), contents); error != 0) {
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
  if (dir_error) return system_error("cannot flush " + directory, dir_error);
  return {};
}

}  // namespace platform::posix
