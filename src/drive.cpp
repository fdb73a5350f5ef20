#include "src/drive.h"

#include <cstdio>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/core/app_ref.h"
#include "platform/core/command_args.h"
#include "platform/core/state.h"
#include "platform/core/task_coroutines.h"
#include "platform/core/tasks.h"
#include "platform/facilities/child_process_runner.h"
#include "src/state.h"
#include "web/url.h"
#include "web/utf8.h"

namespace shell {

namespace {

constexpr std::string_view kCommand = "mount_drive";
constexpr std::string_view kLetterKey = "driveLetter";
constexpr std::string_view kDefaultLetter = "N";
constexpr std::string_view kInvalidLetter = "Ungültiger Laufwerksbuchstabe: ";
constexpr std::string_view kConnectFailed = "Das Verbinden ist fehlgeschlagen.";
// Speaks the arguments of `net use` and mounts the share through the desktop's file system layer.
constexpr std::string_view kProgram = "quarlo-net";
constexpr std::string_view kHelperMissing =
    "Das Hilfsprogramm quarlo-net ist nicht installiert, gesucht: ";
constexpr std::string_view kBackgroundFailure = "Quarlo Drive konnte nicht verbunden werden: ";

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The bytes of the White_Space character at `at`, or 0 when none (or ill-formed UTF-8) starts
// there.
std::size_t white_space_length(std::string_view text, std::size_t at) {
  const web::Utf8Step step = web::decode_utf8_at(text, at);
  return step.code && is_white_space(*step.code) ? step.length : 0;
}

// The text without leading and trailing White_Space characters.
std::string trim_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = white_space_length(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    if (white_space_length(text, start) != end - start) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

// "N", " n ", "n:::" give "N:"; anything but one ASCII letter before the colons is an error.
quarlo::Result<std::string> drive_from_letter(std::string_view given) {
  std::string rest = trim_whitespace(given);
  while (!rest.empty() && rest.back() == ':') rest.pop_back();
  const bool letter = rest.size() == 1 &&
                      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (!letter) return quarlo::make_error(std::string(kInvalidLetter) + rest);
  char upper = rest[0];
  if (upper >= 'a') upper = static_cast<char>(upper - 'a' + 'A');
  return std::string{upper, ':'};
}

asio::awaitable<void> mount_drive_task(platform::CommandRequest request) {
  platform::AppRef app = platform::command_arg_app(request);
  auto letter = platform::command_arg_optional_string(request, kCommand, kLetterKey);
  if (!letter) {
    platform::reply_value(request, quarlo::Result<std::string>(letter.error()));
    co_return;
  }
  quarlo::Result<std::string> drive =
      co_await map_network_drive(std::move(app), std::move(*letter));
  platform::reply_value(request, drive);
}

asio::awaitable<void> background_mount(platform::AppRef app) {
  quarlo::Result<std::string> drive = co_await map_network_drive(std::move(app), std::nullopt);
  if (drive) co_return;
  // One write, so that the line is not torn apart by other writers.
  const std::string line = std::string(kBackgroundFailure) + drive.error_text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

asio::awaitable<quarlo::Result<std::string>> map_network_drive(platform::AppRef app,
                                                               std::optional<std::string> letter) {
  web::Url share = platform::lookup_state<AppUrl>(*app).url;
  web::url_set_path(share, "/dav");
  web::url_set_query(share, std::nullopt);
  web::url_set_fragment(share, std::nullopt);
  const std::string address = web::url_to_string(share);

  quarlo::Result<std::string> drive = drive_from_letter(letter ? *letter : kDefaultLetter);
  if (!drive) co_return drive;

  // Only a program assembled with the child-process runner starts children: without the
  // runner's state this is a fatal stop that names it.
  (void)platform::lookup_state<platform::ChildProcessState>(*app);
  quarlo::Result<std::string> program = platform::helper_program(kProgram);
  if (!program) {
    co_return quarlo::make_error(std::string(kHelperMissing) + program.error_text());
  }
  platform::ChildCommand command = platform::shell_command(std::move(*program));
  platform::add_argument(command, "use");
  platform::add_argument(command, *drive);
  platform::add_argument(command, address);
  platform::add_argument(command, "/persistent:yes");

  auto spawned = platform::spawn_child(command);
  if (!spawned) co_return quarlo::make_error(platform::shell_error_text(spawned.error()));

  // The result is formed only once the runner has delivered everything, so error lines that
  // arrive after the exit report still count.
  std::string output;
  std::string errors;
  std::optional<int> exit_code;
  for (;;) {
    std::optional<platform::ChildEvent> event =
        co_await platform::receive_child_event(spawned->events);
    if (!event) break;
    if (auto* line = std::get_if<platform::ChildEvent::Stdout>(&event->value)) {
      output += line->bytes;
      output += '\n';
    } else if (auto* line = std::get_if<platform::ChildEvent::Stderr>(&event->value)) {
      errors += line->bytes;
      errors += '\n';
    } else if (auto* end = std::get_if<platform::ChildEvent::Terminated>(&event->value)) {
      exit_code = end->code;
    }
  }
  platform::release_child(std::move(spawned->child));
  platform::close_event_channel(std::move(spawned->events));

  if (exit_code == 0) co_return drive;
  std::string text = trim_whitespace(web::utf8_lossy(errors));
  if (text.empty()) text = kConnectFailed;
  co_return quarlo::make_error(std::move(text));
}

void spawn_mount_drive_task(platform::CommandRequest request) {
  platform::runtime_once_init();
  platform::spawn_coroutine(mount_drive_task(std::move(request)));
}

void mount_drive_in_background(platform::AppRef app) {
  platform::runtime_once_init();
  platform::spawn_coroutine(background_mount(std::move(app)));
}

}  // namespace shell
