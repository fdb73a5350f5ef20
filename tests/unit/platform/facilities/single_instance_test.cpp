// The SingleInstanceGuard's hand-over: the message format, the private directory, claiming the
// socket (first, second, stale, simultaneous starts) and the peer check.
#include "platform/facilities/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/events.h"
#include "platform/core/state.h"
#include "platform/core/testing.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "tests/support/fake_backend.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace si = platform::single_instance;

// Copies the tag's four bytes in the host's byte order, as they must appear at the start of an
// encoded message.
std::string tag_bytes(std::uint32_t tag) {
  std::string bytes(sizeof tag, '\0');
  std::memcpy(bytes.data(), &tag, sizeof tag);
  return bytes;
}

// The encoding is the tag, the directory and each argument joined by "|", then one NUL, and
// nothing more.
TEST(HandOverMessage, EncodesTagTextAndOneNul) {
  const std::string message =
      si::encode_message("/home/u", {"/usr/bin/quarlo-desktop", "quarlo://open/x"});
  EXPECT_EQ(message, tag_bytes(1542) + "/home/u|/usr/bin/quarlo-desktop|quarlo://open/x" +
                         std::string(1, '\0'));
  EXPECT_EQ(si::encode_message("", {}), tag_bytes(1542) + std::string(1, '\0'));
}

// Encoding then decoding keeps empty strings and non-ASCII text. Because "|" separates the fields
// and cannot be escaped, an argument holding it comes back as two, and "|" alone becomes two empty
// arguments.
TEST(HandOverMessage, DecodesWhatASecondStartSends) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    si::HandOver expected;
  };
  const Case cases[] = {
      {"/home/u", {"/bin/q"}, {"/home/u", {"/bin/q"}}},
      {"/home/u",
       {"/bin/q", "quarlo://open/a?b=1"},
       {"/home/u", {"/bin/q", "quarlo://open/a?b=1"}}},
      {"", {"/bin/q"}, {"", {"/bin/q"}}},
      {"/", {"/bin/q", "", "x"}, {"/", {"/bin/q", "", "x"}}},
      // An argument with "|" arrives as two: the format has no escape.
      {"/w", {"/bin/q", "quarlo://open/a|b"}, {"/w", {"/bin/q", "quarlo://open/a", "b"}}},
      {"/w", {"/bin/q", "|"}, {"/w", {"/bin/q", "", ""}}},
      {"/wö", {"/bin/q", "quarlo://open/ä"}, {"/wö", {"/bin/q", "quarlo://open/ä"}}},
  };
  for (const Case& c : cases) {
    auto decoded = si::decode_message(si::encode_message(c.cwd, c.args));
    ASSERT_TRUE(decoded.has_value()) << c.cwd;
    EXPECT_EQ(*decoded, c.expected) << c.cwd << " " << c.args.size();
  }
}

TEST(HandOverMessage, ReadsUpToTheFirstNulAndRefusesOtherTagsAndUnendedText) {
  // Decoding stops at the first NUL, so the "|b" after it is ignored.
  auto decoded = si::decode_message(tag_bytes(1542) + "/w|a" + std::string(1, '\0') + "|b");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (si::HandOver{"/w", {"a"}}));
  EXPECT_FALSE(si::decode_message(tag_bytes(1543) + "/w|a" + std::string(1, '\0')));
  EXPECT_FALSE(si::decode_message(tag_bytes(1542) + "/w|a"));
  // A different tag, text with no closing NUL and a message shorter than a tag are all refused.
  EXPECT_FALSE(si::decode_message("\x06\x06"));
}

// Invalid UTF-8 becomes U+FFFD: one for a byte that starts nothing and one for a sequence cut
// short at the end. A surrogate gives three, an overlong form two and a code point above U+10FFFF
// four.
TEST(HandOverMessage, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},                  // ä
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte sequence
      {"a\xFF"
       "b",
       "a" + r + "b"},  // a byte that starts nothing
      {"\xC3"
       "b",
       r + "b"},                            // a sequence cut short
      {"\xE2\x82", r},                      // cut short at the end: one U+FFFD
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xC0\xAF", r + r},                  // an overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    auto decoded = si::decode_message(si::encode_message(c.in, {}));
    ASSERT_TRUE(decoded.has_value()) << c.in;
    EXPECT_EQ(decoded->cwd, c.out) << c.in;
  }
  // The directory and each argument are cleaned separately.
  auto decoded = si::decode_message(si::encode_message("/w\xFF", {"\xC3"}));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, (si::HandOver{"/w" + r, {r}}));
}

// Gives each test its own temporary directory. mode_of uses lstat, so a symbolic link reports its
// own mode rather than its target's, and keeps only the permission, set-id and sticky bits.
class TempDir : public ::testing::Test {
 protected:
  static mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  quarlo_test::TempDir tmp_{"quarlo-instance"};
  const std::string root_ = tmp_.path();
};

// instance_directory takes an optional runtime directory, an identifier and a fallback base. It
// uses runtime/identifier when the runtime directory is absolute and private, and otherwise
// fallback/identifier-euid. Any path that is a link, is not a directory, or can be entered by
// others is refused, as is an identifier that is empty, a dot entry or holds a slash.
TEST_F(TempDir, InstanceDirectoryIsPrivateAndNeverAPlantedLink) {
  // In the runtime directory, named by the identifier, created 0700.
  ::chmod(root_.c_str(), 0700);
  // The root was made 0700 just above, so it qualifies, and the directory is created under it with
  // mode 0700.
  auto dir = si::instance_directory(root_, "de.quarlo.desktop", root_ + "/fallback");
  ASSERT_TRUE(dir.ok()) << dir.error_text();
  EXPECT_EQ(*dir, root_ + "/de.quarlo.desktop");
  EXPECT_EQ(mode_of(*dir), 0700u);
  // The fallback passed here does not exist, so success shows it was never needed for a directory
  // that is already there.
  EXPECT_TRUE(si::instance_directory(root_, "de.quarlo.desktop", "/nonexistent").ok())
      << "an existing private directory is used again";

  // No runtime directory, or one that others may enter: a directory of the user's own elsewhere.
  fs::create_directory(root_ + "/fallback");
  // For the identifier "app" and an effective uid of 1000 this is root_/fallback/app-1000.
  const std::string fallback = root_ + "/fallback/app-" + std::to_string(::geteuid());
  // Both an absent and a relative runtime directory lead to the fallback, and it is created 0700.
  for (std::optional<std::string_view> runtime :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{"relative/dir"}}) {
    auto other = si::instance_directory(runtime, "app", root_ + "/fallback");
    ASSERT_TRUE(other.ok()) << other.error_text();
    EXPECT_EQ(*other, fallback);
    EXPECT_EQ(mode_of(fallback), 0700u);
  }
  const std::string open_runtime = root_ + "/open";
  fs::create_directory(open_runtime);
  ::chmod(open_runtime.c_str(), 0755);
  // A runtime directory with mode 0755 is passed over too, for the same fallback.
  auto beside = si::instance_directory(open_runtime, "app", root_ + "/fallback");
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(*beside, fallback);

  // A symbolic link, a file or a directory that others may enter is refused.
  const std::string planted = root_ + "/fallback/planted-" + std::to_string(::geteuid());
  fs::create_directory(root_ + "/elsewhere");
  // The name the fallback would use is a link to a real directory; it is refused rather than
  // followed.
  fs::create_directory_symlink(root_ + "/elsewhere", planted);
  EXPECT_FALSE(si::instance_directory(std::nullopt, "planted", root_ + "/fallback").ok());
  // A regular file at that name is refused too.
  std::ofstream(root_ + "/fallback/file-" + std::to_string(::geteuid())) << "x";
  EXPECT_FALSE(si::instance_directory(std::nullopt, "file", root_ + "/fallback").ok());
  ::chmod(fallback.c_str(), 0755);
  // app-<euid> was created 0700 by the loop above; after this chmod the same directory is refused
  // when reused.
  EXPECT_FALSE(si::instance_directory(std::nullopt, "app", root_ + "/fallback").ok());

  // Empty, ".", ".." and "a/b" are refused whatever the runtime directory.
  for (std::string_view bad : {"", ".", "..", "a/b"}) {
    EXPECT_FALSE(si::instance_directory(root_, bad, root_).ok()) << bad;
  }
}

// A first instance in a test: serves hand-overs on a thread and acknowledges each, at once or
// after `ack_delay` (an instance busy with its main thread).
class FirstInstance {
 public:
  // Takes the claim and starts a thread that runs serve_hand_overs on its listener. Each hand-over
  // is recorded under the mutex, because received() reads the list from the test thread. The
  // acknowledgement is sent from a detached thread, so a delay of ack_delay does not keep
  // serve_hand_overs from going on to the next connection.
  explicit FirstInstance(si::Claim claim,
                         std::chrono::milliseconds ack_delay = std::chrono::milliseconds(0))
      : claim_(std::move(claim)) {
    thread_ = std::thread([this, ack_delay] {
      si::serve_hand_overs(claim_.listener.get(),
                           [&](si::HandOver received, platform::posix::UniqueFd connection) {
                             {
                               std::lock_guard lock(mutex_);
                               received_.push_back(std::move(received));
                             }
                             // The connection is moved into the detached thread, which owns it
                             // until it has acknowledged; the thread captures only the delay and
                             // the connection, not this.
                             std::thread([ack_delay, connection = std::move(connection)] {
                               std::this_thread::sleep_for(ack_delay);
                               si::acknowledge(connection.get());
                             }).detach();
                           });
    });
  }
  // Shutting down the listener ends serve_hand_overs, which the join depends on; without it the
  // destructor would block.
  ~FirstInstance() {
    ::shutdown(claim_.listener.get(), SHUT_RDWR);
    thread_.join();
  }
  // Returns a copy taken under the lock, so the caller can compare it while serving goes on.
  std::vector<si::HandOver> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  si::Claim claim_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<si::HandOver> received_;
};

// The first claim binds single-instance in the directory and keeps the listener; the second
// connects, sends its message and gets no listener. Since the acknowledgement is sent only after
// recording, the hand-over is already in received() when the second claim returns.
TEST_F(TempDir, ASecondStartHandsOverToTheFirst) {
  auto first = si::claim_instance(root_, si::encode_message("/a", {"/bin/q"}));
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_FALSE(first->handed_over);
  ASSERT_TRUE(first->listener);
  EXPECT_TRUE(fs::is_socket(root_ + "/single-instance"));
  FirstInstance running(std::move(first).value());

  auto second = si::claim_instance(root_, si::encode_message("/b", {"/bin/q", "quarlo://open/x"}));
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->listener);
  EXPECT_EQ(running.received(), (std::vector<si::HandOver>{{"/b", {"/bin/q", "quarlo://open/x"}}}));
}

// Each step adds 29 characters until the path has at least 150, so with "/single-instance" the
// socket path is longer than the 108 bytes of sun_path on Linux. Binding and handing over must
// both still succeed.
TEST_F(TempDir, ADirectoryWithAPathTooLongForASocketAddressServesAsWell) {
  std::string deep = root_;
  while (deep.size() < 150) {
    deep += "/a-rather-long-directory-name";
    fs::create_directory(deep);
  }
  auto first = si::claim_instance(deep, si::encode_message("/", {}));
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_FALSE(first->handed_over);
  EXPECT_TRUE(fs::is_socket(deep + "/single-instance"));
  FirstInstance running(std::move(first).value());
  auto second = si::claim_instance(deep, si::encode_message("/b", {"x"}));
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_TRUE(second->handed_over);
  EXPECT_EQ(running.received(), (std::vector<si::HandOver>{{"/b", {"x"}}}));
}

TEST_F(TempDir, AStaleSocketNeverBlocksAStart) {
  // What a killed instance leaves: the socket file, with nobody listening on it.
  {
    auto killed = si::claim_instance(root_, si::encode_message("/", {}));
    ASSERT_TRUE(killed.ok());
    ASSERT_FALSE(killed->handed_over);
  }
  ASSERT_TRUE(fs::is_socket(root_ + "/single-instance"));
  auto next = si::claim_instance(root_, si::encode_message("/", {}));
  ASSERT_TRUE(next.ok()) << next.error_text();
  EXPECT_FALSE(next->handed_over);
  EXPECT_TRUE(next->listener);
  // A socket that is there but no longer listens is stale as well.
  ::shutdown(next->listener.get(), SHUT_RDWR);
  auto later = si::claim_instance(root_, si::encode_message("/", {}));
  ASSERT_TRUE(later.ok()) << later.error_text();
  EXPECT_FALSE(later->handed_over);

  // An instance that ends removes its socket, unless a later one has replaced it.
  si::release_instance(root_, next->listener.get(), next->bound);
  EXPECT_TRUE(fs::is_socket(root_ + "/single-instance"));
  si::release_instance(root_, later->listener.get(), later->bound);
  EXPECT_FALSE(fs::exists(root_ + "/single-instance"));
}

// Twelve threads claim at once. Exactly one must become the first and serve the others, eleven
// must hand over, and none may fail.
TEST_F(TempDir, OfStartsAtTheSameMomentExactlyOneBecomesTheFirst) {
  constexpr int kStarts = 12;
  std::atomic<int> firsts{0}, handed{0}, failed{0};
  std::mutex mutex;
  std::vector<std::unique_ptr<FirstInstance>> running;
  std::atomic<bool> go{false};
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i) {
    starts.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      auto claim = si::claim_instance(root_, si::encode_message("/", {std::to_string(i)}));
      if (!claim) {
        ++failed;
      } else if (claim->handed_over) {
        ++handed;
      } else {
        ++firsts;
        std::lock_guard lock(mutex);
        // The winner starts serving from inside its thread; each loser's claim returns only after
        // it has been acknowledged, so all eleven hand-overs are recorded once every thread has
        // joined.
        running.push_back(std::make_unique<FirstInstance>(std::move(claim).value()));
      }
    });
  }
  go = true;
  for (auto& start : starts) start.join();
  EXPECT_EQ(firsts, 1);
  EXPECT_EQ(handed, kStarts - 1);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0]->received().size(), static_cast<std::size_t>(kStarts - 1));
}

// Connects to `path` and sends `bytes`; the answer byte, or -1 when the connection closed.
int send_raw(const std::string& path, const std::string& bytes) {
  // strncpy leaves the last byte of sun_path as the terminating NUL. A failed connect returns -2,
  // distinct from the -1 of a connection closed without an answer.
  platform::posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -2;
  // The instance may close before an oversized message is through; the answer tells.
  (void)platform::posix::write_all(fd.get(), bytes);
  char answer = 0;
  // The answer is the single byte read; a closed connection (recv returns 0) or an error gives -1.
  return ::recv(fd.get(), &answer, 1, 0) == 1 ? answer : -1;
}

TEST_F(TempDir, MalformedAndOversizedMessagesAreDroppedUnanswered) {
  // A wrong tag and an oversized message are each closed without an answer. A valid message sent
  // afterwards is still acknowledged, so dropping a bad peer does not stop serving, and only the
  // valid message is recorded.
  auto first = si::claim_instance(root_, si::encode_message("/", {}));
  ASSERT_TRUE(first.ok());
  const std::string path = root_ + "/single-instance";
  FirstInstance running(std::move(first).value());
  EXPECT_EQ(send_raw(path, tag_bytes(7) + "/|x" + std::string(1, '\0')), -1);
  // The text alone fills kMaxMessageBytes, so with the tag and the NUL the message is larger than
  // that.
  EXPECT_EQ(send_raw(path, tag_bytes(1542) + std::string(si::kMaxMessageBytes, 'a') +
                               std::string(1, '\0')),
            -1);
  EXPECT_EQ(send_raw(path, tag_bytes(1542) + "/|x" + std::string(1, '\0')), si::kAcknowledgement);
  EXPECT_EQ(running.received(), (std::vector<si::HandOver>{{"/", {"x"}}}));
}

// Connects to `path` without sending anything; an invalid Fd when nobody listens.
platform::posix::UniqueFd connect_to(const std::string& path) {
  // A default UniqueFd is returned when connect fails, and callers test it as false.
  platform::posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Whether the other end has answered or closed `fd` by now.
bool answered_or_closed(int fd, int wait_ms = 0) {
  // poll returns 1 when data or a hang-up is ready, 0 when the wait ran out, and -1 on error,
  // which also counts as true; with wait_ms 0 it only looks at the present state.
  pollfd wait{fd, POLLIN, 0};
  return ::poll(&wait, 1, wait_ms) != 0;
}

// Six peers each send half a message and then stall. Three real hand-overs must still be served
// and activated while the stalled peers get neither an answer nor a close; afterwards each stalled
// peer is closed without an answer byte.
TEST_F(TempDir, AStalledPeerDelaysNoOtherHandOver) {
  ::chmod(root_.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  // XDG_RUNTIME_DIR was set above, so the guard puts its directory under this private root, named
  // by the identifier.
  quarlo_test::FakeBackend backend;  // runs posted work at once
  std::atomic<int> activations{0};
  platform::AppBuilder builder;
  builder.register_plugin(
      std::make_unique<platform::SingleInstanceGuard>(platform::SingleInstanceOptions{
          [&](platform::AppRef, std::vector<std::string>, std::string) { ++activations; }}));
  platform::AppContext context;
  context.config.identifier = "test.quarlo.stalled";
  platform::AppRef app =
      platform::testing::make_app(std::move(builder), std::move(context), &backend);
  platform::testing::set_main_loop(&backend);
  // Setting up the facilities starts the guard, which claims the socket as the first instance and
  // begins serving.
  ASSERT_TRUE(platform::testing::initialize_facilities(*app).ok());
  const std::string dir = root_ + "/test.quarlo.stalled";

  // Peers of the same user that send half a message and then nothing.
  std::vector<platform::posix::UniqueFd> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(connect_to(dir + "/single-instance"));
    ASSERT_TRUE(stalled.back());
    const std::string half = tag_bytes(1542) + "/w|half";
    // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE in the test process.
    ASSERT_EQ(::send(stalled.back().get(), half.data(), half.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(half.size()));
  }
  // Hand-overs behind them are served while they still stall (each is given seconds).
  for (int i = 0; i < 3; ++i) {
    auto second = si::claim_instance(dir, si::encode_message("/b", {"/bin/q"}));
    ASSERT_TRUE(second.ok()) << second.error_text();
    EXPECT_TRUE(second->handed_over);
  }
  // Each of the three hand-overs called the activation callback once.
  EXPECT_EQ(activations, 3);
  for (const platform::posix::UniqueFd& peer : stalled) {
    // A zero wait checks only the present state: none of the stalled peers has an answer or a
    // close yet.
    EXPECT_FALSE(answered_or_closed(peer.get())) << "a stalled peer was served first";
  }
  // Their time runs out: each is closed unanswered.
  for (const platform::posix::UniqueFd& peer : stalled) {
    // Up to a minute each; what matters is only that every stalled peer is ended.
    ASSERT_TRUE(answered_or_closed(peer.get(), 60000));
    char byte = 0;
    // recv returning 0 means the connection was closed with no acknowledgement byte sent.
    EXPECT_EQ(::recv(peer.get(), &byte, 1, 0), 0);
  }

  // The facilities are shut down before the main loop is cleared, and the runtime variable is
  // removed last.
  platform::testing::exit_facilities(*app);
  platform::testing::set_main_loop(nullptr);
  ::unsetenv("XDG_RUNTIME_DIR");
}

// The bound is short here; the program's own is proven end to end.
constexpr auto kShortLimit = std::chrono::milliseconds(300);

// Covers two cases where nothing will ever answer: a listener that never accepts, and a lock held
// while no socket exists. Each claim returns after kShortLimit marked unanswered, neither handed
// over nor holding a listener.
TEST_F(TempDir, ASecondStartGivesUpOnAnInstanceThatTakesNothing) {
  const std::string path = root_ + "/single-instance";
  struct stat before {};
  {
    // A listener that never accepts: the first start waits in its backlog, the later ones find
    // the backlog full.
    platform::posix::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A backlog of 0 lets the first connection wait in the queue, while later ones find it full.
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    for (int i = 0; i < 3; ++i) {
      auto claim = si::claim_instance(root_, si::encode_message("/b", {"x"}), kShortLimit);
      ASSERT_TRUE(claim.ok()) << claim.error_text();
      EXPECT_TRUE(claim->unanswered) << i;
      EXPECT_FALSE(claim->handed_over) << i;
      EXPECT_FALSE(claim->listener) << "the socket of a living instance is never taken, " << i;
    }
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The inode is the same as before, so no claim removed and rebound the socket of a listener
    // that still exists.
    EXPECT_EQ(after.st_ino, before.st_ino);
  }

  // A start that stopped while it held the lock (no instance yet).
  ::unlink(path.c_str());
  // The lock file is held exclusively, as a start that stopped mid-claim would leave it; the claim
  // must give up after the limit and must not create the socket.
  platform::posix::UniqueFd lock(
      ::open((root_ + "/single-instance.lock").c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
  auto claim = si::claim_instance(root_, si::encode_message("/b", {"x"}), kShortLimit);
  ASSERT_TRUE(claim.ok()) << claim.error_text();
  EXPECT_TRUE(claim->unanswered);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(TempDir, ABusyInstanceThatTookTheMessageIsWaitedFor) {
  auto first = si::claim_instance(root_, si::encode_message("/", {}));
  ASSERT_TRUE(first.ok());
  // The acknowledgement comes after 4 × 300 = 1200 ms, well past kShortLimit, yet the claim
  // reports handed over and not unanswered: once the message is taken, the claim waits for the
  // acknowledgement beyond the limit.
  FirstInstance busy(std::move(first).value(), 4 * kShortLimit);
  auto second = si::claim_instance(root_, si::encode_message("/b", {"x"}), kShortLimit);
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_TRUE(second->handed_over);
  EXPECT_FALSE(second->unanswered);
  EXPECT_EQ(busy.received(), (std::vector<si::HandOver>{{"/b", {"x"}}}));
}

TEST_F(TempDir, ConnectionsOfOtherUsersAreDropped) {
  // Switching to another user in a forked child needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // A socket that another user can reach, to show that the peer check alone refuses them.
  ::chmod(root_.c_str(), 0755);
  const std::string path = root_ + "/open.sock";
  platform::posix::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  ::chmod(path.c_str(), 0777);

  const std::string message = si::encode_message("/tmp", {"/bin/q", "quarlo://open/x"});
  auto connect_as = [&](uid_t uid) {
    // The forked child switches group and user to uid and connects. Its exit status carries the
    // outcome: 0 when acknowledged, 1 otherwise, and 3 when it could not switch.
    pid_t child = ::fork();
    if (child == 0) {
      if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
      ::_exit(send_raw(path, message) == si::kAcknowledgement ? 0 : 1);
    }
    return child;
  };
  auto exit_code = [](pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that did not exit normally gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  std::mutex mutex;
  std::vector<si::HandOver> received;
  std::thread serving([&] {
    si::serve_hand_overs(listener.get(),
                         [&](si::HandOver hand_over, platform::posix::UniqueFd connection) {
                           std::lock_guard lock(mutex);
                           received.push_back(std::move(hand_over));
                           si::acknowledge(connection.get());
                         });
  });

  // The message from uid 65534 gets no acknowledgement, while the one sent as root is
  // acknowledged.
  EXPECT_EQ(exit_code(connect_as(65534)), 1) << "another user's message is not acknowledged";
  EXPECT_EQ(exit_code(connect_as(0)), 0);
  ::shutdown(listener.get(), SHUT_RDWR);
  serving.join();
  // Only root's message was recorded, so the refused one was not read.
  ASSERT_EQ(received.size(), 1u) << "another user's message is not read";
  EXPECT_EQ(received[0].args.size(), 2u);
}

// Runs the guard together with a link-scheme receiver. On a hand-over, the deep-link event with
// the matching URL is emitted first, then the activation callback gets the arguments and working
// directory, and only then does the second start's claim return.
TEST_F(TempDir, TheGuardRunsTheLinkStepThenTheCallbackOnTheMainThreadThenAcknowledges) {
  ::chmod(root_.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
  quarlo_test::FakeBackend backend;  // runs posted work at once
  std::vector<std::string> log;
  std::mutex mutex;
  platform::AppBuilder builder;
  builder.register_plugin(
      std::make_unique<platform::SingleInstanceGuard>(platform::SingleInstanceOptions{
          [&](platform::AppRef app, std::vector<std::string> args, std::string cwd) {
            std::lock_guard lock(mutex);
            // The entry records the working directory, the argument count, and 1 when a valid
            // AppRef was passed.
            log.push_back("activation " + cwd + " " + std::to_string(args.size()) + " " +
                          std::to_string(app.operator bool()));
          }}));
  builder.register_plugin(std::make_unique<platform::LinkSchemeReceiver>());
  platform::AppContext context;
  context.config.identifier = "test.quarlo.guard";
  // The configured scheme decides which hand-over arguments the receiver emits as links.
  context.config.plugins =
      nlohmann::json::parse(R"({"deep-link": {"desktop": {"schemes": ["quarlo"]}}})");
  platform::AppRef app =
      platform::testing::make_app(std::move(builder), std::move(context), &backend);
  platform::testing::set_main_loop(&backend);
  ASSERT_TRUE(platform::testing::initialize_facilities(*app).ok());
  ASSERT_TRUE(platform::listen_event(*app, platform::kDeepLinkEvent, platform::EventTarget::any(),
                                     [&](const platform::Event& event) {
                                       std::lock_guard lock(mutex);
                                       // The payload is a JSON array of the links taken from the
                                       // hand-over.
                                       log.push_back("link " + event.payload);
                                     })
                  .ok());
  const std::string dir = root_ + "/test.quarlo.guard";
  EXPECT_EQ(mode_of(dir), 0700u);
  // The guard's state records the socket path inside its private directory.
  EXPECT_EQ(platform::lookup_state<platform::SingleInstanceState>(*app).socket_path,
            dir + "/single-instance");

  // A second start: its claim returns once the running instance acknowledged.
  auto second = si::claim_instance(dir, si::encode_message("/w", {"/bin/q", "quarlo://open/a"}));
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_TRUE(second->handed_over);
  {
    std::lock_guard lock(mutex);
    // "activation /w 2 1" means directory /w, two arguments (the program and the URL) and a valid
    // app; the link payload holds only the URL, not the program path.
    EXPECT_EQ(log, (std::vector<std::string>{R"(link ["quarlo://open/a"])", "activation /w 2 1"}));
  }

  // On the way out the socket goes, and the next start is the first again.
  platform::testing::exit_facilities(*app);
  platform::testing::set_main_loop(nullptr);
  ::unsetenv("XDG_RUNTIME_DIR");
  // Shutting down the facilities removed the socket, so the next claim becomes the first instance
  // again.
  EXPECT_FALSE(fs::exists(dir + "/single-instance"));
  auto next = si::claim_instance(dir, si::encode_message("/", {}));
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE(next->handed_over);
}

}  // namespace
