// quarlo-net: maps a WebDAV share the way the desktop's file manager does, through GIO (GVfs).
//   quarlo-net use N: https://host/dav /persistent:yes
// Exit code 0: the share is mounted (or was already). Otherwise the reason is on standard error
// and the exit code is 1 (bad arguments) or 2 (the share could not be mounted). Nothing is ever
// read from the terminal: credentials come from the keyring or from GTK's dialog.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/gtk/net/share.h"

namespace {

// How long a mount may take while no dialog waits for the user.
constexpr guint kGiveUpSeconds = 30;

struct Mount {
  quarlo_net::Request request;
  GMainLoop* loop = nullptr;
  GCancellable* cancellable = nullptr;
  guint timer = 0;
  bool refused_certificate = false;
  bool credentials_without_display = false;
  bool asked_password = false;
  bool cancelled = false;  // the user closed the credentials dialog
  int exit_code = 2;
  std::string error;
};

void finish(Mount& mount, int exit_code, std::string error) {
  mount.exit_code = exit_code;
  mount.error = std::move(error);
  g_main_loop_quit(mount.loop);
}

gboolean give_up(gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  mount.timer = 0;
  g_cancellable_cancel(mount.cancellable);
  finish(mount, 2,
         "Der Server hat nicht innerhalb von " + std::to_string(kGiveUpSeconds) +
             " Sekunden geantwortet: " + mount.request.address);
  return G_SOURCE_REMOVE;
}

void start_timer(Mount& mount) {
  if (mount.timer == 0) mount.timer = g_timeout_add_seconds(kGiveUpSeconds, give_up, &mount);
}

void stop_timer(Mount& mount) {
  if (mount.timer != 0) g_source_remove(mount.timer);
  mount.timer = 0;
}

// While GTK's dialog is on screen the user decides; once it is gone the bound starts afresh.
void dialog_shown(GObject* operation, GParamSpec*, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  if (gtk_mount_operation_is_showing(GTK_MOUNT_OPERATION(operation))) {
    stop_timer(mount);
  } else {
    start_timer(mount);
  }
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

// Without a display there is no one to ask.
void refuse_password(GMountOperation* operation, gchar*, gchar*, gchar*, GAskPasswordFlags,
                     gpointer data) {
  static_cast<Mount*>(data)->credentials_without_display = true;
  g_signal_stop_emission_by_name(operation, "ask-password");
  g_mount_operation_reply(operation, G_MOUNT_OPERATION_ABORTED);
}

void password_asked(GMountOperation*, gchar*, gchar*, gchar*, GAskPasswordFlags, gpointer data) {
  static_cast<Mount*>(data)->asked_password = true;
}

// The server only sees that no credentials came: the reason is known here alone.
void replied(GMountOperation*, GMountOperationResult result, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  if (mount.asked_password && result == G_MOUNT_OPERATION_ABORTED) mount.cancelled = true;
}

void mounted(GObject* source, GAsyncResult* result, gpointer data) {
  auto& mount = *static_cast<Mount*>(data);
  GError* error = nullptr;
  if (g_file_mount_enclosing_volume_finish(G_FILE(source), result, &error) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED)) {
    g_clear_error(&error);
    finish(mount, 0, {});
    return;
  }
  if (g_cancellable_is_cancelled(mount.cancellable)) {  // given up already
    g_error_free(error);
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
  } else {
    text = error->message;
  }
  g_error_free(error);
  stop_timer(mount);
  finish(mount, 2, std::move(text));
}

// Standard error carries the answer alone: GLib's and GTK's own messages go to the journal when
// there is one, else nowhere.
GLogWriterOutput log_elsewhere(GLogLevelFlags level, const GLogField* fields, gsize count,
                               gpointer) {
  g_log_writer_journald(level, fields, count, nullptr);
  return G_LOG_WRITER_HANDLED;
}

// Adds the share to GTK's bookmarks once, under the lock of their folder, by replacing the file
// as a whole; an error text when that fails.
std::string remember(const quarlo_net::Request& request) {
  gchar* dir = g_build_filename(g_get_user_config_dir(), "gtk-3.0", nullptr);
  gchar* path = g_build_filename(dir, "bookmarks", nullptr);
  std::string failure;
  int lock = -1;
  if (g_mkdir_with_parents(dir, 0700) != 0 ||
      (lock = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 || flock(lock, LOCK_EX) != 0) {
    failure = std::string(g_strerror(errno)) + ": " + dir;
  } else {
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path, &contents, &length, &error) &&
        !g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      failure = error->message;
    } else {
      const std::string label = "Quarlo (" + request.drive + ")";
      auto updated = quarlo_net::add_bookmark(contents ? std::string_view(contents, length) : "",
                                              request.uri, label);
      g_clear_error(&error);
      if (updated && !g_file_set_contents(path, updated->data(),
                                          static_cast<gssize>(updated->size()), &error)) {
        failure = error->message;
      }
    }
    g_clear_error(&error);
    g_free(contents);
  }
  if (lock >= 0) close(lock);
  g_free(path);
  g_free(dir);
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  g_log_set_writer_func(log_elsewhere, nullptr, nullptr);
  const quarlo_net::Parsed parsed =
      quarlo_net::parse_arguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.request) {
    std::fprintf(stderr, "%s\n", parsed.error.c_str());
    return 1;
  }
  Mount mount;
  mount.request = *parsed.request;
  mount.loop = g_main_loop_new(nullptr, FALSE);
  mount.cancellable = g_cancellable_new();

  const bool display = gtk_init_check(nullptr, nullptr);
  GMountOperation* operation = display ? gtk_mount_operation_new(nullptr) : g_mount_operation_new();
  g_signal_connect(operation, "ask-question", G_CALLBACK(refuse_question), &mount);
  g_signal_connect(operation, "reply", G_CALLBACK(replied), &mount);
  if (display) {
    g_signal_connect(operation, "ask-password", G_CALLBACK(password_asked), &mount);
    g_signal_connect(operation, "notify::is-showing", G_CALLBACK(dialog_shown), &mount);
  } else {
    g_signal_connect(operation, "ask-password", G_CALLBACK(refuse_password), &mount);
  }

  GFile* share = g_file_new_for_uri(mount.request.uri.c_str());
  start_timer(mount);
  g_file_mount_enclosing_volume(share, G_MOUNT_MOUNT_NONE, operation, mount.cancellable, mounted,
                                &mount);
  g_main_loop_run(mount.loop);

  if (mount.exit_code == 0 && mount.request.persistent) {
    const std::string failure = remember(mount.request);
    if (!failure.empty()) {
      std::fprintf(stderr, "Die Freigabe ist verbunden, aber nicht als Lesezeichen gemerkt: %s\n",
                   failure.c_str());
    }
  }
  if (mount.exit_code != 0) std::fprintf(stderr, "%s\n", mount.error.c_str());
  std::fflush(stderr);
  // A mount that was given up may still be running in the background: leave without waiting.
  _exit(mount.exit_code);
}
