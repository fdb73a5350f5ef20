// The web-process extension: holds each request that may be for the top-level document until the
// UI process has answered (it asks the window's navigation hook chain when the request is a
// top-level navigation), and turns a refused one into a request for the refusal address, so that
// the refused server is never contacted.
#include <sys/socket.h>
#include <sys/un.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/gtk/top_level_protocol.h"
#include "platform/posix/fd.h"

namespace {

using platform::gtk::kRefusedNavigationAddress;

platform::posix::UniqueFd channel;
std::uint32_t sequence = 0;

// The UI process's verdict, waited for however long it takes (a late answer still counts).
// Without a channel, or once it fails, every request is refused: none leaves unasked.
bool ask(std::uint64_t page, const char* address, const char* redirected_from) {
  const std::size_t length = std::strlen(address);
  const std::size_t from_length = std::strlen(redirected_from);
  if (!channel || length > platform::gtk::kMaxAddressLength ||
      from_length > platform::gtk::kMaxAddressLength) {
    return false;
  }
  const std::uint32_t id = ++sequence;
  const auto size = static_cast<std::uint32_t>(length);
  const auto from_size = static_cast<std::uint32_t>(from_length);
  std::string question(platform::gtk::kQuestionHeaderSize, '\0');
  std::memcpy(question.data(), &page, sizeof page);
  std::memcpy(question.data() + 8, &id, sizeof id);
  std::memcpy(question.data() + 12, &size, sizeof size);
  std::memcpy(question.data() + 16, &from_size, sizeof from_size);
  question.append(address, length);
  question.append(redirected_from, from_length);
  if (platform::posix::write_all(channel.get(), question) != 0) {
    std::fprintf(stderr, "navigation gate: the UI process is gone, requests are refused\n");
    channel.reset();
    return false;
  }
  std::uint8_t answer[platform::gtk::kAnswerSize];
  if (platform::posix::read_all(channel.get(), answer, sizeof answer) != 0) {
    std::fprintf(stderr, "navigation gate: the UI process is gone, requests are refused\n");
    channel.reset();
    return false;
  }
  std::uint32_t answered;
  std::memcpy(&answered, answer, sizeof answered);
  return answered == id && answer[4] != 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_response, gpointer) {
  const char* address = webkit_uri_request_get_uri(request);
  const char* page_address = webkit_web_page_get_uri(page);
  if (address == nullptr || page_address == nullptr) return FALSE;
  // The page's address becomes the address of its top-level document when that document's load
  // starts, before its request is sent; a redirect of that request comes from the page's
  // address. Other requests of the page can have these addresses too (a fetch of the page's own
  // address, and its redirects): the UI process tells them apart by the navigations that the
  // engine decided on, so each candidate is asked with the address it was redirected from.
  const char* from = "";
  if (redirected_response != nullptr) {
    const char* source = webkit_uri_response_get_uri(redirected_response);
    if (source != nullptr) from = source;
  }
  const bool candidate = std::strcmp(address, page_address) == 0 ||
                         (*from != '\0' && std::strcmp(from, page_address) == 0);
  if (!candidate || g_str_has_prefix(address, kRefusedNavigationAddress)) return FALSE;
  if (!ask(webkit_web_page_get_id(page), address, from)) {
    webkit_uri_request_set_uri(request, kRefusedNavigationAddress);
  }
  return FALSE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

void connect_channel(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, path);
  platform::posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr,
                 "navigation gate: cannot reach the UI process (%s), requests are refused\n",
                 std::strerror(errno));
    return;
  }
  channel = std::move(fd);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  auto* data = const_cast<GVariant*>(user_data);
  if (data != nullptr && g_variant_is_of_type(data, G_VARIANT_TYPE_STRING)) {
    connect_channel(g_variant_get_string(data, nullptr));
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
