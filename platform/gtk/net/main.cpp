// quarlo-net: maps a WebDAV share the way the desktop's file manager does, through GIO (GVfs).
//   quarlo-net use N: https://host/dav /persistent:yes
// Exit code 0: the share is mounted (or was already). Otherwise the reason is on standard error
// and the exit code is 1 (bad arguments) or 2 (the share could not be mounted). Nothing is ever
// read from the terminal: credentials come from the keyring or from GTK's dialog.
//
// Two processes: the one started answers and keeps the time bound; a child made before GLib
// starts any thread mounts, and tells it over a pipe when the desktop waits for the user and how
// the mount ended. Once the answer is a failure the child stays until its mount has ended (10
// minutes at most) and unmounts what still arrives, so that no mount appears after the caller was
// told it failed.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/gtk/net/bookmarks_file.h"
#include "platform/gtk/net/share.h"
#include "platform/posix/fd.h"
#include "platform/posix/system_error.h"

namespace {

// How long a mount may take while the desktop does not wait for the user.
constexpr int kGiveUpSeconds = 30;
// How long the address is asked for when the mount failed, to tell a redirect.
constexpr guint kProbeSeconds = 10;
constexpr gsize kProbeHeadLimit = 16 * 1024;
// How long a mount that the answer gave up on is waited for, to be removed when it arrives. GVfs
// itself never gives up on a server that does not answer.
constexpr guint kLateMountSeconds = 600;

// --- the pipe between the two processes: one line a message -----------------------------------
// child → parent: "wait" (the desktop waits for the user), "go" (no longer), "mounted <uri>",
// "already <uri>", "error <text>"; parent → child: "keep" once the mount is the answer. The end
// of that pipe before "keep" means the answer was a failure.

void send_line(int fd, std::string line) {
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  (void)platform::posix::write_all(fd, line);  // a failure means the other side is gone
}

// --- the mounting child ----------------------------------------------------------------------

struct Mount {
  quarlo_net::Request request;
  std::string uri;  // what is being mounted: the share, or where its address redirects
  bool redirected = false;
  std::string redirect;  // the address it redirects to
  int status_fd = -1;
  GMainLoop* loop = nullptr;
  GMountOperation* operation = nullptr;
  GDBusConnection* bus = nullptr;
  bool refused_certificate = false;
  bool credentials_without_display = false;
  bool asked_password = false;
  bool cancelled = false;  // the user closed the credentials dialog
  bool dialog_showing = false;
  std::set<std::string> prompts;  // the keyring's prompts for a GVfs backend, by object path
  bool prompted = false;          // the keyring asked during this mount call
  bool retried = false;           // the share was mounted once more after a prompt
  bool waiting_reported = false;
  bool in_flight = false;  // a mount call has not ended yet
  bool given_up = false;   // the answer was a failure
  bool mounted = false;    // this process mounted the share
};

void report_waiting(Mount& mount) {
  const bool waiting = mount.dialog_showing || !mount.prompts.empty();
  if (waiting == mount.waiting_reported || mount.given_up) return;
  mount.waiting_reported = waiting;
  send_line(mount.status_fd, waiting ? "wait" : "go");
}

void unmounted(GObject* source, GAsyncResult* result, gpointer data) {
  g_mount_unmount_with_operation_finish(G_MOUNT(source), result, nullptr);
  g_main_loop_quit(static_cast<Mount*>(data)->loop);
}

// Removes the mount this process made; ends the loop once it is gone.
void unmount(Mount& mount) {
  GFile* file = g_file_new_for_uri(mount.uri.c_str());
  GMount* found = g_file_find_enclosing_mount(file, nullptr, nullptr);
  g_object_unref(file);
  if (found == nullptr) {
    g_main_loop_quit(mount.loop);
    return;
  }
  g_mount_unmount_with_operation(found, G_MOUNT_UNMOUNT_FORCE, nullptr, nullptr, unmounted, &mount);
  g_object_unref(found);
}

gboolean stop_waiting(gpointer data) {
  g_main_loop_quit(static_cast<Mount*>(data)->loop);
  return G_SOURCE_REMOVE;
}

gboolean control_readable(gint fd, GIOCondition, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  char buffer[16];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (n > 0 && std::string(buffer, static_cast<std::size_t>(n)).rfind("keep", 0) == 0) {
    g_main_loop_quit(mount.loop);  // the mount is the answer: it stays
    return G_SOURCE_REMOVE;
  }
  // The answer was a failure: nothing of this mapping may stay.
  mount.given_up = true;
  if (mount.mounted) {
    unmount(mount);
  } else if (!mount.in_flight) {
    g_main_loop_quit(mount.loop);
  } else {
    g_timeout_add_seconds(kLateMountSeconds, stop_waiting, &mount);
  }
  return G_SOURCE_REMOVE;
}

// --- the desktop's prompts -------------------------------------------------------------------

// Whether the connection `sender` belongs to a GVfs process (the backend that mounts).
bool is_gvfs(GDBusConnection* bus, const char* sender) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  gchar* contents = nullptr;
  const std::string path = "/proc/" + std::to_string(pid) + "/comm";
  bool gvfs = false;
  if (g_file_get_contents(path.c_str(), &contents, nullptr, nullptr)) {
    gvfs = g_str_has_prefix(contents, "gvfsd");
  }
  g_free(contents);
  return gvfs;
}

struct PromptEvent {
  Mount* mount;
  bool begins;  // a Prompt call, else its Completed signal
  std::string path;
  std::string sender;
};

gboolean prompt_event(gpointer data) {
  auto* event = static_cast<PromptEvent*>(data);
  Mount& mount = *event->mount;
  if (!event->begins) {
    mount.prompts.erase(event->path);
  } else if (mount.in_flight && is_gvfs(mount.bus, event->sender.c_str())) {
    mount.prompts.insert(event->path);
    mount.prompted = true;
  }
  report_waiting(mount);
  delete event;
  return G_SOURCE_REMOVE;
}

// Runs on GDBus's thread: the monitored messages go to the main loop, all else passes.
GDBusMessage* monitored(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming) return message;
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* path = g_dbus_message_get_path(message);
  const char* sender = g_dbus_message_get_sender(message);
  if (interface == nullptr || member == nullptr || path == nullptr ||
      std::strcmp(interface, "org.freedesktop.Secret.Prompt") != 0) {
    return message;
  }
  const bool begins = type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && std::strcmp(member, "Prompt") == 0;
  const bool ends = type == G_DBUS_MESSAGE_TYPE_SIGNAL && std::strcmp(member, "Completed") == 0;
  if (begins || ends) {
    g_main_context_invoke(
        nullptr, prompt_event,
        new PromptEvent{static_cast<Mount*>(data), begins, path, sender ? sender : ""});
  }
  g_object_unref(message);
  return nullptr;
}

// The keyring asks in a window of its own (to unlock it, or to make one for a password to keep):
// a connection of its own watches the session bus for the Secret Service's prompts. Without it
// (no bus, or monitoring refused) only GTK's dialog stops the bound.
void watch_prompts(Mount& mount) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address == nullptr) return;
  GDBusConnection* monitor = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (monitor == nullptr) return;
  g_dbus_connection_add_filter(monitor, monitored, &mount, nullptr);
  const gchar* rules[] = {
      "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'",
      "type='signal',interface='org.freedesktop.Secret.Prompt',member='Completed'", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
      "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr);
  if (reply == nullptr) {
    g_object_unref(monitor);
    return;
  }
  g_variant_unref(reply);
  // Kept for the life of the process.
}

// While GTK's dialog is on screen the user decides.
void dialog_shown(GObject* operation, GParamSpec*, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  mount.dialog_showing = gtk_mount_operation_is_showing(GTK_MOUNT_OPERATION(operation));
  report_waiting(mount);
}

// The only question a WebDAV mount asks is whether to accept a certificate that does not
// verify: always no, and no dialog. The choice to refuse is the last one ("Cancel"); an aborted
// question counts as a yes there.
void refuse_question(GMountOperation* operation, gchar*, GStrv choices, gpointer data) {
  static_cast<Mount*>(data)->refused_certificate = true;
  g_signal_stop_emission_by_name(operation, "ask-question");
  const guint count = choices ? g_strv_length(choices) : 0;
  g_mount_operation_set_choice(operation, count > 0 ? static_cast<int>(count) - 1 : 0);
  g_mount_operation_reply(operation,
                          count > 1 ? G_MOUNT_OPERATION_HANDLED : G_MOUNT_OPERATION_ABORTED);
}

// Without a display there is no one to ask; once the answer was a failure no one is asked.
void refuse_password(GMountOperation* operation, gchar*, gchar*, gchar*, GAskPasswordFlags,
                     gpointer data) {
  static_cast<Mount*>(data)->credentials_without_display = true;
  g_signal_stop_emission_by_name(operation, "ask-password");
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void password_asked(GMountOperation* operation, gchar* message, gchar* user, gchar* domain,
                    GAskPasswordFlags flags, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  if (mount.given_up) {
    refuse_password(operation, message, user, domain, flags, data);
    return;
  }
  mount.asked_password = true;
}

// The server only sees that no credentials came: the reason is known here alone.
void replied(GMountOperation*, GMountOperationResult result, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  if (mount.asked_password && result == G_MOUNT_OPERATION_ABORTED) mount.cancelled = true;
}

// The status and Location of the server's answer to a PROPFIND of `address`, asked directly.
std::optional<quarlo_net::ResponseHead> probe(const std::string& address) {
  GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  const bool tls = g_ascii_strcasecmp(g_uri_get_scheme(uri), "https") == 0;
  const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : (tls ? 443 : 80);
  std::string path = g_uri_get_path(uri);
  if (path.empty()) path = "/";
  g_uri_unref(uri);

  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, kProbeSeconds);
  g_socket_client_set_tls(client, tls);
  GSocketConnection* connection = g_socket_client_connect_to_host(
      client, host.c_str(), static_cast<guint16>(port), nullptr, nullptr);
  g_object_unref(client);
  if (connection == nullptr) return std::nullopt;
  const std::string authority =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const std::string request = "PROPFIND " + path + " HTTP/1.1\r\nHost: " + authority +
                              "\r\nDepth: 0\r\nContent-Length: 0\r\nUser-Agent: quarlo-net\r\n"
                              "Connection: close\r\n\r\n";
  std::optional<quarlo_net::ResponseHead> head;
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  if (g_output_stream_write_all(out, request.data(), request.size(), nullptr, nullptr, nullptr)) {
    std::string received;
    char buffer[4096];
    while (received.size() < kProbeHeadLimit && received.find("\r\n\r\n") == std::string::npos) {
      const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
    }
    head = quarlo_net::parse_response_head(received);
  }
  g_object_unref(connection);
  return head;
}

// What keeps the share from being mounted, where the desktop's state tells it.
std::string cause_in_desktop(const Mount& mount) {
  if (mount.bus == nullptr) {
    return "Es gibt keine Sitzungsverbindung (D-Bus) des Desktops, über die GVfs die Freigabe "
           "einhängt";
  }
  GVfs* vfs = g_vfs_get_default();
  if (std::strcmp(G_OBJECT_TYPE_NAME(vfs), "GDaemonVfs") != 0) {
    return "GVfs, über das die Freigabe eingehängt wird, ist nicht installiert";
  }
  const gchar* const* schemes = g_vfs_get_supported_uri_schemes(vfs);
  if (!schemes || !g_strv_contains(schemes, "dav") || !g_strv_contains(schemes, "davs")) {
    return "Die WebDAV-Unterstützung von GVfs (gvfs-backends) ist nicht installiert";
  }
  return {};
}

void start_mount(Mount& mount);

std::string redirect_text(const std::string& address, const std::string& location,
                          const char* message) {
  return "Der Server leitet die Adresse der Freigabe " + address + " nach " + location +
         " um: " + message;
}

void mount_ended(GObject* source, GAsyncResult* result, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  mount.in_flight = false;
  mount.prompts.clear();
  GError* error = nullptr;
  const bool done = g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error);
  if (done || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
    g_clear_error(&error);
    if (done) mount.mounted = true;
    if (mount.given_up) {
      if (done) {
        unmount(mount);
      } else {
        g_main_loop_quit(mount.loop);
      }
      return;
    }
    send_line(mount.status_fd, (done ? "mounted " : "already ") + mount.uri);
    return;  // the parent says whether it stays
  }
  if (mount.given_up) {
    g_error_free(error);
    g_main_loop_quit(mount.loop);
    return;
  }
  std::string text;
  if (mount.refused_certificate) {
    text =
        "Das Zertifikat des Servers ist nicht vertrauenswürdig oder gehört nicht zu dieser "
        "Adresse; die Verbindung wurde abgelehnt: " +
        mount.request.address;
  } else if (mount.credentials_without_display) {
    text =
        "Die Freigabe verlangt eine Anmeldung, aber es ist kein Bildschirm für die Abfrage "
        "da: " +
        mount.request.address;
  } else if (mount.cancelled || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED)) {
    text = "Die Anmeldung wurde abgebrochen.";
  } else if (mount.prompted && !mount.retried) {
    // GVfs does not wait for the keyring it had to unlock: the server refused the request that
    // went without the password. Unlocked now, the keyring gives it.
    g_error_free(error);
    mount.retried = true;
    start_mount(mount);
    return;
  } else if (std::string cause = cause_in_desktop(mount); !cause.empty()) {
    text = cause + ": " + error->message;
  } else if (mount.redirected) {
    text = redirect_text(mount.request.address, mount.redirect, error->message);
  } else {
    std::optional<quarlo_net::ResponseHead> head = probe(mount.request.address);
    if (head && head->status >= 300 && head->status < 400 && head->location) {
      std::optional<std::string> target =
          quarlo_net::redirect_on_same_server(mount.request.address, *head->location);
      if (target) {
        // The share's address leads to another path of the same server: mount that.
        g_error_free(error);
        mount.redirected = true;
        mount.redirect = *target;
        mount.uri = *quarlo_net::dav_uri(*target);
        start_mount(mount);
        return;
      }
      text = redirect_text(mount.request.address, *head->location, error->message);
    } else {
      text = error->message;
    }
  }
  g_error_free(error);
  send_line(mount.status_fd, "error " + text);
  g_main_loop_quit(mount.loop);
}

void start_mount(Mount& mount) {
  mount.in_flight = true;
  mount.prompted = false;
  GFile* share = g_file_new_for_uri(mount.uri.c_str());
  // No cancellable: a mount that GVfs goes on with must be seen to its end.
  g_file_mount_enclosing_volume(share, G_MOUNT_MOUNT_NONE, mount.operation, nullptr, mount_ended,
                                &mount);
  g_object_unref(share);
}

// A mount of the share that is there already, under any user name: its root's address.
std::optional<std::string> existing_mount(const std::string& uri) {
  GVolumeMonitor* monitor = g_volume_monitor_get();
  GList* mounts = g_volume_monitor_get_mounts(monitor);
  std::optional<std::string> found;
  for (GList* item = mounts; item != nullptr && !found; item = item->next) {
    GFile* root = g_mount_get_root(G_MOUNT(item->data));
    gchar* root_uri = g_file_get_uri(root);
    if (quarlo_net::mount_holds_share(root_uri, uri)) found = root_uri;
    g_free(root_uri);
    g_object_unref(root);
  }
  g_list_free_full(mounts, g_object_unref);
  g_object_unref(monitor);
  return found;
}

// Standard error carries the answer alone: GLib's and GTK's own messages go to the journal when
// there is one, else nowhere.
GLogWriterOutput log_elsewhere(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer) {
  g_log_writer_journald(level, fields, count, nullptr);
  return G_LOG_WRITER_HANDLED;
}

[[noreturn]] void run_mount(const quarlo_net::Request& request, int status_fd, int control_fd) {
  g_log_set_writer_func(log_elsewhere, nullptr, nullptr);
  Mount mount;
  mount.request = request;
  mount.uri = request.uri;
  mount.status_fd = status_fd;
  mount.loop = g_main_loop_new(nullptr, FALSE);
  mount.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  g_unix_fd_add(control_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                control_readable, &mount);

  if (existing_mount(request.uri)) {
    send_line(status_fd, "already " + request.uri);
  } else {
    const bool display = gtk_init_check(nullptr, nullptr);
    mount.operation = display ? gtk_mount_operation_new(nullptr) : g_mount_operation_new();
    g_signal_connect(mount.operation, "ask-question", G_CALLBACK(refuse_question), &mount);
    g_signal_connect(mount.operation, "reply", G_CALLBACK(replied), &mount);
    if (display) {
      g_signal_connect(mount.operation, "ask-password", G_CALLBACK(password_asked), &mount);
      g_signal_connect(mount.operation, "notify::is-showing", G_CALLBACK(dialog_shown), &mount);
    } else {
      g_signal_connect(mount.operation, "ask-password", G_CALLBACK(refuse_password), &mount);
    }
    if (mount.bus) watch_prompts(mount);
    start_mount(mount);
  }
  g_main_loop_run(mount.loop);
  _exit(0);
}

// --- the answering parent --------------------------------------------------------------------

struct Outcome {
  int exit_code = 2;
  std::string error;
  std::string uri;  // what is mounted, for the bookmark
};

// Reads the child's lines until it tells how the mount ended, the bound running whenever the
// desktop does not wait for the user.
Outcome await_mount(const quarlo_net::Request& request, int status_fd) {
  std::string pending;
  bool waiting = false;
  using Clock = std::chrono::steady_clock;
  constexpr auto kGiveUp = std::chrono::seconds(kGiveUpSeconds);
  Clock::time_point deadline = Clock::now() + kGiveUp;
  for (;;) {
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "wait") {
        waiting = true;
      } else if (line == "go") {
        waiting = false;
        deadline = Clock::now() + kGiveUp;  // the bound starts afresh
      } else if (line.rfind("mounted ", 0) == 0 || line.rfind("already ", 0) == 0) {
        return {0, {}, line.substr(8)};
      } else if (line.rfind("error ", 0) == 0) {
        return {2, line.substr(6), {}};
      }
    }
    int timeout = -1;
    if (!waiting) {
      if (Clock::now() >= deadline) {
        return {2,
                "Der Server hat nicht innerhalb von " + std::to_string(kGiveUpSeconds) +
                    " Sekunden geantwortet: " + request.address,
                {}};
      }
      timeout = platform::posix::poll_timeout(deadline);
    }
    pollfd fd{status_fd, POLLIN, 0};
    const int ready = poll(&fd, 1, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(status_fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
  return {2, "Das Verbinden ist fehlgeschlagen.", {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  const quarlo_net::Parsed parsed =
      quarlo_net::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.request) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  auto cannot_start = [] {
    const quarlo::Error error =
        platform::posix::system_error("Das Verbinden ist fehlgeschlagen", errno);
    std::fprintf(stderr, "%s\n", error.message.c_str());
    return 2;
  };
  int status[2];
  int control[2];
  if (pipe2(status, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) return cannot_start();
  const pid_t child = fork();
  if (child < 0) return cannot_start();
  if (child == 0) {
    // The caller waits for the end of the standard streams: the child holds none of them, and
    // it outlives a terminal or a caller that goes away.
    close(status[0]);
    close(control[1]);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    setsid();
    run_mount(*parsed.request, status[1], control[0]);
  }
  close(status[1]);
  close(control[0]);

  const Outcome outcome = await_mount(*parsed.request, status[0]);
  if (outcome.exit_code == 0) {
    send_line(control[1], "keep");
    if (parsed.request->persistent) {
      const std::string failure =
          quarlo_net::remember_share(outcome.uri, "Quarlo (" + parsed.request->drive + ")");
      if (!failure.empty()) {
        std::fprintf(stderr, "Die Freigabe ist verbunden, aber nicht als Lesezeichen gemerkt: %s\n",
                     failure.c_str());
      }
    }
  } else {
    std::fprintf(stderr, "%s\n", outcome.error.c_str());
  }
  std::fflush(stderr);
  // Closing the control pipe without "keep" tells the child to leave nothing mounted.
  _exit(outcome.exit_code);
}
