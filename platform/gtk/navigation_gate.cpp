#include "platform/gtk/navigation_gate.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/core/user_dirs.h"
#include "platform/gtk/top_level_protocol.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_lock.h"

namespace platform::gtk {
namespace {

// How long a navigation decision is remembered while its request has not been held.
constexpr gint64 kStartedLifetimeUs = 10 * G_USEC_PER_SEC;
// Navigation decisions remembered at most per view (frames add theirs too).
constexpr std::size_t kMaxStarted = 64;
// The most one read of a connection takes in; the loop comes back for the rest.
constexpr std::size_t kReadChunk = 64 * 1024;

// Page id → gate of the views that are alive (main thread).
std::map<std::uint64_t, NavigationGate*>& gates() {
  static std::map<std::uint64_t, NavigationGate*> table;
  return table;
}

std::string_view without_fragment(std::string_view address) {
  return address.substr(0, address.find('#'));
}

// One web process's connection. Its socket is non-blocking: each wake-up takes in what has
// arrived, and a question is answered once it is complete. Nothing here waits for the peer.
struct Connection {
  posix::UniqueFd fd;
  std::string buffer;
};

void free_connection(gpointer data) { delete static_cast<Connection*>(data); }

// Answers the complete questions at the front of the buffer; false when the connection must end
// (a question too long to be one, or an answer that cannot be sent at once).
bool answer_questions(Connection& connection) {
  std::string& buffer = connection.buffer;
  std::size_t used = 0;
  while (buffer.size() - used >= kQuestionHeaderSize) {
    const char* header = buffer.data() + used;
    std::uint64_t page = 0;
    std::uint32_t id = 0, length = 0, from_length = 0;
    std::memcpy(&page, header, sizeof page);
    std::memcpy(&id, header + 8, sizeof id);
    std::memcpy(&length, header + 12, sizeof length);
    std::memcpy(&from_length, header + 16, sizeof from_length);
    if (length > kMaxAddressLength || from_length > kMaxAddressLength) return false;
    const std::size_t size = kQuestionHeaderSize + length + from_length;
    if (buffer.size() - used < size) break;
    const std::string_view address(header + kQuestionHeaderSize, length);
    const std::string_view from(header + kQuestionHeaderSize + length, from_length);
    // A page without a gate has no handler to ask.
    bool allowed = true;
    if (auto it = gates().find(page); it != gates().end()) {
      allowed = it->second->decide_request(address, from);
    }
    std::uint8_t answer[kAnswerSize];
    std::memcpy(answer, &id, sizeof id);
    answer[4] = allowed ? 1 : 0;
    // The socket does not block, and the peer waits for this answer with its receive buffer
    // empty: an answer that does not fit means a peer that does not read.
    const std::string_view bytes(reinterpret_cast<const char*>(answer), sizeof answer);
    if (posix::write_all(connection.fd.get(), bytes) != 0) return false;
    used += size;
  }
  buffer.erase(0, used);
  return true;
}

gboolean on_question(gint fd, GIOCondition, gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  const std::size_t before = connection.buffer.size();
  connection.buffer.resize(before + kReadChunk);
  ssize_t n;
  do {
    n = ::recv(fd, connection.buffer.data() + before, kReadChunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  connection.buffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
  if (n <= 0) return G_SOURCE_REMOVE;  // the peer is gone, or the socket failed
  return answer_questions(connection) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean on_connection(gint listener, GIOCondition, gpointer) {
  posix::UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      peer.uid != ::geteuid()) {
    return G_SOURCE_CONTINUE;
  }
  const int watched = fd.get();
  g_unix_fd_add_full(G_PRIORITY_DEFAULT, watched,
                     static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_question,
                     new Connection{std::move(fd), {}}, free_connection);
  return G_SOURCE_CONTINUE;
}

struct Channel {
  std::string directory;
  std::string socket_path;
  std::optional<posix::FileLock> lock;  // held for the process's life: the directory is in use
  bool opened = false;
};

Channel& channel() {
  static Channel instance;
  return instance;
}

constexpr std::string_view kChannelPrefix = "quarlo-navigation-";
constexpr const char* kSocketName = "gate";
constexpr const char* kLockName = "lock";

// Removes the channel directories whose owner ended without removing its own (killed). The owner
// holds an exclusive lock on the directory's lock file for its life, in whatever process
// namespace it runs; a directory is removed only when that lock can be taken. A directory without
// a lock file is left alone.
void remove_stale_channels(const std::string& base) {
  GDir* directory = g_dir_open(base.c_str(), 0, nullptr);
  if (directory == nullptr) return;
  while (const char* name = g_dir_read_name(directory)) {
    if (!std::string_view(name).starts_with(kChannelPrefix)) continue;
    const std::string path = base + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    const posix::UniqueFd dir(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    auto lock = posix::lock_file(dir.get(), path, kLockName, std::chrono::milliseconds(0),
                                 posix::LockFileOpen::kExisting);
    if (lock && *lock) {
      ::unlinkat(dir.get(), kSocketName, 0);
      ::unlinkat(dir.get(), kLockName, 0);
      ::rmdir(path.c_str());
    }
  }
  g_dir_close(directory);
}

// A directory only this user can enter, with its lock file locked, under its final name; empty
// when it cannot be made. It is made under a hidden name and renamed once locked, so no other
// instance ever sees it unlocked.
std::string make_channel_directory(const std::string& base, std::optional<posix::FileLock>& lock) {
  const std::string name = std::string(kChannelPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  std::string hidden = base + "/." + name;
  if (::mkdtemp(hidden.data()) == nullptr) return {};
  const std::string final_path = base + "/" + hidden.substr(base.size() + 2);
  const posix::UniqueFd dir(
      ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<posix::FileLock> held;
  if (dir) {
    auto locked = posix::lock_file(dir.get(), hidden, kLockName, std::chrono::milliseconds(0));
    if (locked) held = std::move(*locked);
  }
  if (!held || ::rename(hidden.c_str(), final_path.c_str()) != 0) {
    ::unlink((hidden + "/" + kLockName).c_str());
    ::rmdir(hidden.c_str());
    return {};
  }
  lock = std::move(held);
  return final_path;
}

// The listening socket in the channel directory; empty when it cannot be made.
std::string open_channel() {
  Channel& ch = channel();
  if (ch.opened) return ch.socket_path;
  ch.opened = true;
  const std::string base = runtime_directory_from_environment().value_or("/tmp");
  remove_stale_channels(base);
  std::optional<posix::FileLock> lock;
  const std::string directory = make_channel_directory(base, lock);
  if (directory.empty()) return ch.socket_path;
  const std::string path = directory + "/" + kSocketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  posix::UniqueFd fd;
  if (path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  }
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    fd.reset();
    ::unlink(path.c_str());
    ::unlink((directory + "/" + kLockName).c_str());
    ::rmdir(directory.c_str());
    return ch.socket_path;
  }
  // The listener is watched for the process's life.
  g_unix_fd_add(fd.release(), G_IO_IN, on_connection, nullptr);
  ch.directory = directory;
  ch.socket_path = path;
  ch.lock = std::move(lock);
  return ch.socket_path;
}

bool holds_module(const std::filesystem::path& directory) {
  std::error_code error;
  return std::filesystem::is_regular_file(directory / kWebExtensionFile, error);
}

// The module's directory: where the installation put it beside the running program, else, for a
// program inside the build tree only, the build's own. An installed program never takes the
// build tree's module.
std::string extension_directory() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path installed =
      (program.parent_path() / QUARLO_WEB_EXTENSION_RELATIVE_DIR).lexically_normal();
  if (holds_module(installed)) return installed.string();
  const std::filesystem::path build_tree = std::filesystem::canonical(QUARLO_BUILD_DIR, error);
  if (error) return {};
  const auto relative = program.lexically_relative(build_tree);
  if (relative.empty() || *relative.begin() == "..") return {};
  if (holds_module(QUARLO_WEB_EXTENSION_BUILD_DIR)) return QUARLO_WEB_EXTENSION_BUILD_DIR;
  return {};
}

}  // namespace

NavigationGate::NavigationGate(WebKitWebView* view, std::function<bool(std::string_view)> decide)
    : view_(WEBKIT_WEB_VIEW(g_object_ref(view))),
      page_id_(webkit_web_view_get_page_id(view)),
      decide_(std::move(decide)) {
  gates()[page_id_] = this;
  policy_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  failure_handler_ = g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
}

NavigationGate::~NavigationGate() {
  if (auto it = gates().find(page_id_); it != gates().end() && it->second == this)
    gates().erase(it);
  for (gulong handler : {policy_handler_, failure_handler_}) {
    if (handler != 0 && g_signal_handler_is_connected(view_, handler)) {
      g_signal_handler_disconnect(view_, handler);
    }
  }
  g_object_unref(view_);
}

void NavigationGate::remember_started(const char* address) {
  if (address == nullptr) return;
  if (started_.size() >= kMaxStarted) started_.pop_front();
  started_.push_back(Started{std::string(without_fragment(address)), g_get_monotonic_time()});
}

bool NavigationGate::take_started(std::string_view address) {
  const gint64 oldest = g_get_monotonic_time() - kStartedLifetimeUs;
  while (!started_.empty() && started_.front().at < oldest) started_.pop_front();
  const std::string_view key = without_fragment(address);
  auto it = std::find_if(started_.begin(), started_.end(),
                         [&](const Started& started) { return started.address == key; });
  if (it == started_.end()) return false;
  started_.erase(it);
  return true;
}

bool NavigationGate::decide_request(std::string_view address, std::string_view redirected_from) {
  const bool redirect_of_navigation =
      !redirected_from.empty() && std::find(in_flight_.begin(), in_flight_.end(),
                                            without_fragment(redirected_from)) != in_flight_.end();
  if (!redirect_of_navigation) {
    // Not a navigation the engine decided on: another request of the page that happens to have
    // the page's address (or is redirected from it).
    if (!take_started(address)) return true;
    in_flight_.clear();
  }
  const bool allowed = !decide_ || decide_(address);
  if (allowed) {
    in_flight_.emplace_back(without_fragment(address));
    allowed_request_ = address;
  }
  return allowed;
}

gboolean NavigationGate::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError*, gpointer data) {
  static_cast<NavigationGate*>(data)->in_flight_.clear();
  // A refused request ends here: no error page, the window stays on its page.
  return failing_uri != nullptr && g_str_has_prefix(failing_uri, kRefusedNavigationAddress);
}

gboolean NavigationGate::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationGate*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Nothing opens a second window; the pages navigate in place instead.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Every frame's navigations come here, before their requests are sent; the top-level
      // ones are asked about when the extension holds their request.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (request != nullptr) self->remember_started(webkit_uri_request_get_uri(request));
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      // The top-level navigation has its answer: later redirects from its addresses are not its.
      self->in_flight_.clear();
      // After redirects the response has the final address; the request may keep the first.
      const char* requested =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
      const char* uri = answer != nullptr ? webkit_uri_response_get_uri(answer) : nullptr;
      if (uri == nullptr) uri = requested;
      if (uri == nullptr) return FALSE;
      if (g_str_has_prefix(uri, kRefusedNavigationAddress) ||
          (requested != nullptr && g_str_has_prefix(requested, kRefusedNavigationAddress))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      // Asked already while the request was held (the usual case).
      if (self->allowed_request_ == uri) {
        self->allowed_request_.clear();
        return FALSE;
      }
      if (self->decide_ && !self->decide_(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void attach_navigation_extension(WebKitWebContext* context) {
  std::string directory = extension_directory();
  if (directory.empty()) return;
  const std::string socket_path = open_channel();
  if (socket_path.empty()) return;
  webkit_web_context_set_web_extensions_directory(context, directory.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(socket_path.c_str()));
  webkit_web_context_add_path_to_sandbox(context, channel().directory.c_str(), TRUE);
}

void close_navigation_channel() {
  Channel& ch = channel();
  if (ch.socket_path.empty()) return;
  ::unlink(ch.socket_path.c_str());
  ::unlink((ch.directory + "/" + kLockName).c_str());
  ::rmdir(ch.directory.c_str());
  ch.lock.reset();
  ch.socket_path.clear();
}

}  // namespace platform::gtk
