#include "platform/core/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

void open_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself: those below it are open by now.
    const int opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (opened == fd) continue;
    // Nothing can be reported: the stream it would go to is the one that is missing.
    if (opened < 0) std::abort();
    const int placed = ::dup2(opened, fd);
    ::close(opened);
    if (placed != fd) std::abort();
  }
}

}  // namespace platform
