// One download from the save dialog to its file.
#include "platform/gtk/download_saver.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::gtk {
namespace {

constexpr const char* kDialogTitle = "Speichern unter";
constexpr const char* kAcceptLabel = "_Speichern";
constexpr const char* kCancelLabel = "_Abbrechen";
constexpr const char* kFallbackName = "Download";

// The folder the dialog starts in: the user's download folder when it exists, else home.
std::string start_folder() {
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR)) return downloads;
  return g_get_home_dir();
}

// "<stem> (<n>)<extension>" beside `path`: "daten (2).csv".
std::string numbered(const std::string& path, int n) {
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= base) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

// Gives `from` the name `to` unless a file has that name; errno EEXIST when one has.
bool move_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a second link fails as well when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void report(const std::string& what, const std::string& path, const char* error) {
  std::fprintf(stderr, "%s: %s: %s\n", what.c_str(), path.c_str(), error);
}

class DownloadSaver {
 public:
  explicit DownloadSaver(WebKitDownload* download)
      : download_(WEBKIT_DOWNLOAD(g_object_ref(download))) {
    g_signal_connect(download_, "decide-destination", G_CALLBACK(on_decide_destination), this);
    g_signal_connect(download_, "failed", G_CALLBACK(on_failed), this);
    g_signal_connect(download_, "finished", G_CALLBACK(on_finished), this);
  }
  ~DownloadSaver() {
    if (dialog_ != nullptr) {
      // The download ended while the user was asked: nothing is left to save.
      g_signal_handlers_disconnect_by_data(dialog_, this);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
      g_object_unref(dialog_);
    }
    g_signal_handlers_disconnect_by_data(download_, this);
    g_object_unref(download_);
  }
  DownloadSaver(const DownloadSaver&) = delete;
  DownloadSaver& operator=(const DownloadSaver&) = delete;

 private:
  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    static_cast<DownloadSaver*>(data)->ask(
        suggested != nullptr && *suggested != '\0' ? suggested : kFallbackName);
    return TRUE;  // the download waits for the destination or its cancellation
  }

  static void on_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<DownloadSaver*>(data);
    self->failed_ = true;
    if (!g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) &&
        !self->target_.empty()) {
      report("Der Download ist fehlgeschlagen", self->target_, error->message);
    }
  }

  // Comes after "failed" too: the download's last signal.
  static void on_finished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<DownloadSaver*>(data);
    if (!self->failed_ && !self->whole()) {
      report("Der Download ist abgebrochen", self->target_, "unvollständig");
      self->failed_ = true;
    }
    if (self->failed_) {
      self->discard();
    } else {
      self->move_into_place();
    }
    delete self;
  }

  // The engine also reports a download as finished whose connection ended early: it is whole
  // when it has as many bytes as the server announced (decoded bodies have another length).
  bool whole() const {
    WebKitURIResponse* response = webkit_download_get_response(download_);
    if (response == nullptr) return true;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    if (announced == 0) return true;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding =
        headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return true;
    return webkit_download_get_received_data_length(download_) == announced;
  }

  void ask(const char* suggested) {
    GtkWindow* parent = nullptr;
    if (WebKitWebView* view = webkit_download_get_web_view(download_)) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top) && gtk_widget_is_toplevel(top)) parent = GTK_WINDOW(top);
    }
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        kDialogTitle, parent, GTK_FILE_CHOOSER_ACTION_SAVE, kAcceptLabel, kCancelLabel);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, suggested);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), this);
    dialog_ = dialog;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<DownloadSaver*>(data);
    gchar* chosen = response == GTK_RESPONSE_ACCEPT
                        ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                        : nullptr;
    g_object_unref(dialog);
    self->dialog_ = nullptr;
    if (chosen == nullptr) {
      webkit_download_cancel(self->download_);
      return;
    }
    self->target_ = chosen;
    g_free(chosen);
    self->start_writing();
  }

  // The engine writes into a new file beside the target; its name is held from now on.
  void start_writing() {
    // The dialog asked before it let the user choose a file that is there.
    replace_ = g_file_test(target_.c_str(), G_FILE_TEST_EXISTS);
    std::string name = target_ + ".XXXXXX.part";
    const int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
      report("Der Download konnte nicht gespeichert werden", target_, g_strerror(errno));
      target_.clear();
      webkit_download_cancel(download_);
      return;
    }
    ::close(fd);
    partial_ = std::move(name);
    webkit_download_set_allow_overwrite(download_, TRUE);  // only the file just made
    webkit_download_set_destination(download_, partial_.c_str());
  }

  // The whole download takes the chosen name: in place of the file there when the user chose to
  // replace it, else beside one that has come since, under the next free numbered name.
  void move_into_place() {
    if (partial_.empty()) return;
    if (replace_) {
      if (::rename(partial_.c_str(), target_.c_str()) == 0) return;
    } else {
      std::string name = target_;
      for (int n = 1; n < 1000; ++n) {
        if (move_without_replacing(partial_, name)) return;
        if (errno != EEXIST) break;
        name = numbered(target_, n);
      }
    }
    // Kept under its own name: nothing of it is lost.
    report("Der Download konnte nicht gespeichert werden", target_, g_strerror(errno));
  }

  void discard() {
    if (!partial_.empty()) ::unlink(partial_.c_str());
  }

  WebKitDownload* download_;
  GtkFileChooserNative* dialog_ = nullptr;  // while the user is asked
  std::string target_;                      // the name the user chose
  std::string partial_;                     // the file the engine writes into
  bool replace_ = false;
  bool failed_ = false;
};

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  new DownloadSaver(download);  // deletes itself when the download has finished or failed
}

}  // namespace

void save_downloads_of(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace platform::gtk
