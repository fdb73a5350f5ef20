// The owned descriptor and the whole reads and writes, on pipes and socket pairs: short writes
// and reads, interrupting signals, a vanished peer, an early end and a late piece.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/posix/fd.h"

namespace {

using platform::posix::read_all;
using platform::posix::read_to_end;
using platform::posix::UniqueFd;
using platform::posix::write_all;

struct FdPair {
  UniqueFd a, b;
};

FdPair make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

FdPair make_socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A handler without SA_RESTART, so that a blocked read or write returns early (EINTR or short).
void ignore_signal(int) {}

// Catches SIGUSR1 with that handler while it lives. It must outlive every thread that may still
// have a SIGUSR1 pending: a thread that the scheduler has not run since it was sent one takes it
// only when it next runs, and by then the default action would end the program.
class CaughtSignal {
 public:
  CaughtSignal() {
    struct sigaction action {};
    action.sa_handler = ignore_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~CaughtSignal() { ::sigaction(SIGUSR1, &previous_, nullptr); }

 private:
  struct sigaction previous_ {};
};

class InterruptingSignals {
 public:
  // Sends SIGUSR1 to `target` every millisecond until stopped; needs a CaughtSignal around it.
  explicit InterruptingSignals(pthread_t target) {
    sender_ = std::thread([this, target] {
      while (!stop_) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~InterruptingSignals() {
    stop_ = true;
    sender_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread sender_;
};

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(UniqueFd, ClosesWhatItHoldsExactlyOnce) {
  FdPair pipe = make_pipe();
  const int read_end = pipe.a.get();
  UniqueFd moved = std::move(pipe.a);
  EXPECT_FALSE(pipe.a);
  EXPECT_EQ(moved.get(), read_end);

  moved = std::move(pipe.b);  // the read end is closed, the write end is held
  EXPECT_FALSE(is_open(read_end));
  const int write_end = moved.get();
  EXPECT_EQ(moved.close(), 0);
  EXPECT_FALSE(moved);
  EXPECT_FALSE(is_open(write_end));
  EXPECT_EQ(moved.close(), 0) << "closing an empty holder does nothing";

  FdPair other = make_pipe();
  const int released = other.a.release();
  other.a.reset();
  EXPECT_TRUE(is_open(released)) << "a released descriptor is no longer owned";
  ::close(released);
}

TEST(WholeTransfers, MoreThanThePipeHoldsArrivesWholeUnderInterruptingSignals) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket pair" : "pipe");
    const CaughtSignal caught;  // until the reader has been joined
    FdPair ends = socket ? make_socket_pair() : make_pipe();
    // Several times what a pipe or socket buffer holds: writes come back short.
    const std::string sent = pattern(4 * 1024 * 1024 + 17);
    std::string received(sent.size(), '\0');
    int read_result = -1;
    std::atomic<bool> reading{false};
    std::thread reader([&] {
      reading = true;
      read_result = read_all(ends.a.get(), received.data(), received.size());
    });
    while (!reading) std::this_thread::yield();
    int write_result = -1;
    {
      const InterruptingSignals writer_signals(pthread_self());
      const InterruptingSignals reader_signals(reader.native_handle());
      write_result = write_all(ends.b.get(), sent);
    }
    reader.join();
    EXPECT_EQ(write_result, 0);
    EXPECT_EQ(read_result, 0);
    EXPECT_TRUE(received == sent) << "the bytes arrived out of order or incomplete";
  }
}

TEST(WholeTransfers, AVanishedSocketPeerIsAnErrorNotASignal) {
  FdPair ends = make_socket_pair();
  ends.a.reset();
  // Without MSG_NOSIGNAL the default SIGPIPE action would end this test program.
  EXPECT_EQ(write_all(ends.b.get(), "hello"), EPIPE);
}

TEST(WholeTransfers, ReadAllTellsAnEarlyEndFromALatePiece) {
  char buffer[8];
  {
    FdPair ends = make_pipe();
    ASSERT_EQ(write_all(ends.b.get(), "abc"), 0);
    ends.b.reset();
    EXPECT_EQ(read_all(ends.a.get(), buffer, sizeof buffer), EPIPE);
  }
  {
    FdPair ends = make_socket_pair();
    ASSERT_EQ(write_all(ends.b.get(), "abc"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(read_all(ends.a.get(), buffer, sizeof buffer, std::chrono::milliseconds(100)),
              ETIMEDOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  }
}

TEST(WholeTransfers, ReadToEndTakesEverythingUntilTheWriterCloses) {
  FdPair ends = make_pipe();
  const std::string sent = pattern(200000);
  std::thread writer([&] {
    (void)write_all(ends.b.get(), sent);
    ends.b.reset();
  });
  std::string received = "kept:";
  EXPECT_EQ(read_to_end(ends.a.get(), received), 0);
  writer.join();
  EXPECT_TRUE(received == "kept:" + sent);

  EXPECT_EQ(read_to_end(-1, received), EBADF);
}

}  // namespace
