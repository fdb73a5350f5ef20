/*
 * Creates directories for one user: open_private_directory makes a single level and checks the
 * opened descriptor's owner and mode, while create_directories makes each missing level of an
 * absolute path.
 */
#include "platform/posix/private_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/system_error.h"

namespace platform::posix {

quarlo::Result<UniqueFd> open_private_directory(const std::string& path) {
  // EEXIST is accepted because the existing entry is checked below through its open descriptor.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return system_error(path, errno);
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) {
    // O_NOFOLLOW fails a symbolic link with ELOOP, and O_DIRECTORY fails a non-directory with
    // ENOTDIR.
    if (errno == ELOOP || errno == ENOTDIR) return quarlo::make_error(path + ": not a directory");
    return system_error(path, errno);
  }
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return system_error(path, errno);
  if (info.st_uid != ::geteuid()) return quarlo::make_error(path + ": belongs to another user");
  if ((info.st_mode & 077) != 0) return quarlo::make_error(path + ": open to other users");
  return dir;
}

quarlo::Result<void> create_directories(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    return quarlo::make_error("not an absolute path: " + path);
  }
  std::size_t pos = 0;
  // For "/a/b": the first pass finds the slash at 2 and makes "/a"; the next finds none and makes
  // "/a/b", which ends the loop.
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string prefix = path.substr(0, pos);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return system_error("cannot create " + prefix, errno);
    }
  }
  // Needed because EEXIST at any level accepted an entry of any kind.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return quarlo::make_error("not a directory: " + path);
  }
  return {};
}

}  // namespace platform::posix
