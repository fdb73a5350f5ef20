#include "platform/gtk/navigation_gate.h"

#include <glib-unix.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/gtk/top_level_protocol.h"

namespace platform::gtk {
namespace {

// How long a web process may take to send one piece of its question.
constexpr int kReadTimeoutMs = 5000;

// Page id → gate of the views that are alive (main thread).
std::map<std::uint64_t, NavigationGate*>& gates() {
  static std::map<std::uint64_t, NavigationGate*> table;
  return table;
}

// One question from a web process; false ends the connection.
gboolean on_question(gint fd, GIOCondition condition, gpointer) {
  if ((condition & G_IO_IN) == 0) {
    ::close(fd);
    return G_SOURCE_REMOVE;
  }
  std::uint8_t header[16];
  std::uint64_t page = 0;
  std::uint32_t id = 0, length = 0;
  if (!read_all(fd, header, sizeof header, kReadTimeoutMs)) {
    ::close(fd);
    return G_SOURCE_REMOVE;
  }
  std::memcpy(&page, header, sizeof page);
  std::memcpy(&id, header + 8, sizeof id);
  std::memcpy(&length, header + 12, sizeof length);
  std::string address(length, '\0');
  if (length > kMaxAddressLength || !read_all(fd, address.data(), length, kReadTimeoutMs)) {
    ::close(fd);
    return G_SOURCE_REMOVE;
  }
  bool allowed = true;  // a page without a gate has no handler to ask
  if (auto it = gates().find(page); it != gates().end()) allowed = it->second->decide_request(address);
  std::uint8_t answer[5];
  std::memcpy(answer, &id, sizeof id);
  answer[4] = allowed ? 1 : 0;
  if (!write_all(fd, answer, sizeof answer)) {
    ::close(fd);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_connection(gint listener, GIOCondition, gpointer) {
  int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return G_SOURCE_CONTINUE;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
    ::close(fd);
    return G_SOURCE_CONTINUE;
  }
  g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_question, nullptr);
  return G_SOURCE_CONTINUE;
}

struct Channel {
  std::string directory;
  std::string socket_path;
  bool opened = false;
};

Channel& channel() {
  static Channel instance;
  return instance;
}

constexpr std::string_view kChannelPrefix = "quarlo-navigation-";

// Removes the channel directories of processes that ended without removing theirs (killed).
void remove_stale_channels(const std::string& base) {
  GDir* directory = g_dir_open(base.c_str(), 0, nullptr);
  if (directory == nullptr) return;
  while (const char* name = g_dir_read_name(directory)) {
    std::string_view entry(name);
    if (!entry.starts_with(kChannelPrefix)) continue;
    entry.remove_prefix(kChannelPrefix.size());
    const std::size_t dash = entry.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    const std::string pid_text(entry.substr(0, dash));
    char* end = nullptr;
    const long pid = std::strtol(pid_text.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || pid <= 0) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const std::string path = base + "/" + name;
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    ::unlink((path + "/gate").c_str());
    ::rmdir(path.c_str());
  }
  g_dir_close(directory);
}

// The listening socket in a directory only this user can enter; empty when it cannot be made.
std::string open_channel() {
  Channel& ch = channel();
  if (ch.opened) return ch.socket_path;
  ch.opened = true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base = (runtime != nullptr && runtime[0] == '/') ? runtime : "/tmp";
  remove_stale_channels(base);
  std::string pattern =
      base + "/" + std::string(kChannelPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return ch.socket_path;
  std::string path = pattern + "/gate";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  int fd = -1;
  if (path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0) {
    if (fd >= 0) ::close(fd);
    ::rmdir(pattern.c_str());
    return ch.socket_path;
  }
  g_unix_fd_add(fd, G_IO_IN, on_connection, nullptr);
  ch.directory = pattern;
  ch.socket_path = path;
  return ch.socket_path;
}

std::string extension_directory() {
  for (const char* directory : {QUARLO_WEB_EXTENSION_DIR, QUARLO_WEB_EXTENSION_INSTALL_DIR}) {
    std::string module = std::string(directory) + "/" + kWebExtensionFile;
    struct stat info{};
    if (::stat(module.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return directory;
  }
  return {};
}

}  // namespace

NavigationGate::NavigationGate(WebKitWebView* view, std::function<bool(std::string_view)> decide)
    : view_(view), page_id_(webkit_web_view_get_page_id(view)), decide_(std::move(decide)) {
  gates()[page_id_] = this;
  policy_handler_ = g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  failure_handler_ = g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), nullptr);
}

NavigationGate::~NavigationGate() {
  if (auto it = gates().find(page_id_); it != gates().end() && it->second == this) gates().erase(it);
  if (G_IS_OBJECT(view_)) {
    if (policy_handler_ != 0) g_signal_handler_disconnect(view_, policy_handler_);
    if (failure_handler_ != 0) g_signal_handler_disconnect(view_, failure_handler_);
  }
}

gboolean NavigationGate::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri,
                                        GError*, gpointer) {
  // A refused request ends here: no error page, the window stays on its page.
  return failing_uri != nullptr && g_str_has_prefix(failing_uri, kRefusedNavigationPrefix);
}

bool NavigationGate::decide_request(std::string_view address) {
  bool allowed = !decide_ || decide_(address);
  if (allowed) allowed_request_ = address;
  return allowed;
}

gboolean NavigationGate::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationGate*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Nothing opens a second window; the pages navigate in place instead.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      // After redirects the response has the final address; the request may keep the first.
      const char* requested =
          webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
      const char* uri = answer != nullptr ? webkit_uri_response_get_uri(answer) : nullptr;
      if (uri == nullptr) uri = requested;
      if (uri == nullptr) return FALSE;
      if (g_str_has_prefix(uri, kRefusedNavigationPrefix) ||
          (requested != nullptr && g_str_has_prefix(requested, kRefusedNavigationPrefix))) {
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
      // Navigation actions of every frame go on; the top-level ones are asked at their request.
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
  ::rmdir(ch.directory.c_str());
  ch.socket_path.clear();
}

}  // namespace platform::gtk
