#include "platform/facilities/single_instance.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/state.h"
#include "platform/core/tasks.h"
#include "platform/core/threads.h"
#include "platform/core/user_dirs.h"
#include "platform/facilities/link_scheme_receiver.h"
#include "platform/facilities/single_instance_client.h"
#include "platform/facilities/single_instance_directory.h"
#include "platform/facilities/single_instance_server.h"
#include "web/utf8.h"

namespace platform {
namespace {

// The working directory, or "" when it cannot be read or not be carried by the message.
std::string current_directory() {
  std::string buffer(256, '\0');
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE || buffer.size() > (std::size_t{1} << 16)) return {};
    buffer.resize(buffer.size() * 2);
  }
  buffer.resize(std::strlen(buffer.c_str()));
  // A "|" would split it into an argument of its own.
  if (buffer.find('|') != std::string::npos || !web::is_valid_utf8(buffer)) return {};
  return buffer;
}

// Takes the hand-overs of later starts until the listener is shut down. Each is handled on the
// main thread and acknowledged there.
void accept_hand_overs(int listener, AppRef app,
                       std::shared_ptr<const ActivationCallback> on_activation) {
  single_instance::serve_hand_overs(
      listener, [&](single_instance::HandOver hand_over, posix::UniqueFd connection) {
        auto shared = std::make_shared<posix::UniqueFd>(std::move(connection));
        // When the loop has ended the task is dropped, and the connection closes unanswered.
        (void)post_to_main_thread(
            [app, on_activation, shared, hand_over = std::move(hand_over)]() mutable {
              forward_link_arguments(*app, hand_over.args);
              if (*on_activation)
                (*on_activation)(app, std::move(hand_over.args), std::move(hand_over.cwd));
              (void)single_instance::acknowledge(shared->get());
            });
      });
}

}  // namespace

quarlo::Result<void> SingleInstanceGuard::initialize(App& app) {
  const std::string& identifier = app.app_config().identifier;
  const std::optional<std::string> runtime_dir = runtime_directory_from_environment();
  auto directory = single_instance::instance_directory(
      runtime_dir ? std::optional<std::string_view>(*runtime_dir) : std::nullopt, identifier);
  if (!directory) return quarlo::make_error("single instance: " + directory.error_text());

  const std::string message =
      single_instance::encode_message(current_directory(), read_program_arguments());
  auto claimed = single_instance::claim_instance(*directory, message);
  if (!claimed) return quarlo::make_error("single instance: " + claimed.error_text());
  if (claimed->handed_over) {
    // The running instance has handled this start: end before anything else is set up.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (claimed->unanswered) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(single_instance::kNotAnsweringText.size()),
                 single_instance::kNotAnsweringText.data());
    std::fflush(nullptr);
    std::_Exit(1);
  }

  directory_ = *directory;
  bound_ = claimed->bound;
  listener_ = claimed->listener.release();
  manage_state(app,
               SingleInstanceState{identifier, on_activation_,
                                   directory_ + "/" + std::string(single_instance::kSocketName)});
  auto thread = spawn_named_thread(
      "single-instance", 256 * 1024,
      [listener = listener_, app = clone_app_ref(app), on_activation = on_activation_] {
        accept_hand_overs(listener, app, on_activation);
      });
  if (!thread) return quarlo::make_error("single instance: " + thread.error_text());
  return {};
}

void SingleInstanceGuard::on_exit(App&) {
  if (listener_ < 0) return;
  single_instance::release_instance(directory_, listener_, bound_);
}

}  // namespace platform
