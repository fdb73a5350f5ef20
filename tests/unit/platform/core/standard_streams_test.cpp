// A process started with standard streams closed gets them on the null device, and an open one
// is left as it is.
#include "platform/core/standard_streams.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool is_null_device(int fd) {
  struct stat info {};
  struct stat null {};
  return ::fstat(fd, &info) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == null.st_rdev;
}

// Runs `closed` (a bit per stream) closed in a child; its exit code tells what it found after.
int run_child(unsigned closed) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The kept streams point at a pipe, so they are told from the null device.
    int kept[2];
    if (::pipe(kept) != 0) ::_exit(100);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(kept[fd == 0 ? 0 : 1], fd);
    ::close(kept[0]);
    ::close(kept[1]);
    for (int fd = 0; fd <= 2; ++fd) {
      if (closed & (1u << fd)) ::close(fd);
    }
    platform::open_closed_standard_streams();
    // The next descriptor opened must not take a standard stream's number.
    const int next = ::open("/dev/null", O_RDONLY);
    int result = next > 2 ? 0 : 64;
    for (int fd = 0; fd <= 2; ++fd) {
      const bool expect_null = (closed & (1u << fd)) != 0;
      const bool open = ::fcntl(fd, F_GETFD) != -1;
      if (!open || is_null_device(fd) != expect_null) result |= 1 << fd;
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, ClosedOnesOpenOnTheNullDeviceOthersStay) {
  for (unsigned closed = 0; closed < 8; ++closed) {
    EXPECT_EQ(run_child(closed), 0) << "closed streams (bits of 0, 1, 2): " << closed;
  }
}

}  // namespace
