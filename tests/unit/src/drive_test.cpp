// The drive mapping against a fake `quarlo-net` in the folder the helper lookup is pointed at:
// the letter rules, the command's arguments and replies, the share address, and how
// the child's exit and error output become the result.
#include "src/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/state.h"
#include "platform/core/task_coroutines.h"
#include "platform/facilities/child_process_runner.h"
#include "src/state.h"
#include "tests/support/eventually.h"
#include "tests/support/platform_testing.h"
#include "tests/support/temp_dir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::CommandReply;

constexpr auto kSafetyNet = quarlo_test::kHangDeadline;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// map_network_drive in a form that co_spawn can hand to a future (its value needs a default).
asio::awaitable<std::optional<quarlo::Result<std::string>>> mapping(
    platform::AppRef app, std::optional<std::string> letter) {
  co_return co_await map_network_drive(std::move(app), std::move(letter));
}

// Takes one reply and hands it to the waiting test.
struct ReplyWaiter final : platform::CommandResponder {
  std::mutex mutex;
  std::vector<CommandReply> replies;
  std::promise<void> first;
  bool respond(CommandReply reply) override {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
    if (replies.size() == 1) first.set_value();
    return replies.size() == 1;
  }
  void drop() override {}  // only the channel drops a call
};

class DriveMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "bin");
    platform::set_helper_directory((dir_ / "bin").string());
    app_ = platform::testing::make_app(platform::default_app_builder(), platform::AppContext{},
                                       nullptr);
    platform::manage_state(*app_, platform::ChildProcessState{});
  }

  void TearDown() override { platform::set_helper_directory({}); }

  void set_app_url(std::string_view text) {
    auto url = web::Url::parse(text);
    ASSERT_TRUE(url.ok()) << text;
    ASSERT_TRUE(platform::manage_state(*app_, AppUrl{url.value()}));
  }

  // A `quarlo-net` that records its arguments, one a line, and then runs `body` (shell code).
  void fake_net(std::string_view body) {
    const fs::path net = dir_ / "bin" / "quarlo-net";
    std::ofstream(net) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << argv_file().string() << "'\n"
                       << body << "\n";
    fs::permissions(net, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }

  fs::path argv_file() const { return dir_ / "argv"; }
  bool net_ran() const { return fs::exists(argv_file()); }
  std::vector<std::string> net_argv() const { return lines_of(read_file(argv_file())); }

  quarlo::Result<std::string> map(std::optional<std::string> letter) {
    auto future = asio::co_spawn(platform::task_executor(), mapping(app_, std::move(letter)),
                                 asio::use_future);
    if (future.wait_for(kSafetyNet) != std::future_status::ready) {
      ADD_FAILURE() << "the mapping did not end";
      std::abort();
    }
    return *future.get();
  }

  // The page command with these arguments; its one reply.
  CommandReply command(std::variant<json, std::vector<std::uint8_t>> arguments) {
    auto waiter = std::make_shared<ReplyWaiter>();
    platform::CommandRequest request;
    request.command = "mount_drive";
    request.arguments = std::move(arguments);
    request.window_label = request.webview_label = "main";
    request.app = platform::clone_app_ref(*app_);
    request.responder = waiter;
    auto answered = waiter->first.get_future();
    spawn_mount_drive_task(std::move(request));
    if (answered.wait_for(kSafetyNet) != std::future_status::ready) {
      ADD_FAILURE() << "mount_drive did not answer";
      std::abort();
    }
    std::lock_guard lock(waiter->mutex);
    return waiter->replies.front();
  }

  quarlo_test::TempDir tmp_{"quarlo-drive-test"};
  const fs::path dir_ = tmp_.path();
  platform::AppRef app_;
};

TEST_F(DriveMapping, TheLetterIsTrimmedStrippedOfColonsAndUpperCased) {
  set_app_url("https://localhost/");
  fake_net("exit 0");
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "N:"}, {"N", "N:"},
      {"n", "N:"},          {"z", "Z:"},
      {"  b\t", "B:"},      {"\u3000\u00a0k\u2028\n", "K:"},  // Unicode white space, not only ASCII
      {"n:::", "N:"},       {" q: ", "Q:"},
  };
  for (const auto& [letter, drive] : cases) {
    fs::remove(argv_file());
    auto mapped = map(letter);
    ASSERT_TRUE(mapped.ok()) << mapped.error_text();
    EXPECT_EQ(*mapped, drive) << letter.value_or("(none)");
    EXPECT_EQ(net_argv(),
              (std::vector<std::string>{"use", drive, "https://localhost/dav", "/persistent:yes"}));
  }
}

TEST_F(DriveMapping, AnythingButOneAsciiLetterIsRefusedWithoutStartingNet) {
  set_app_url("https://localhost/");
  fake_net("exit 0");
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},   {"  ", ""},    {":", ""},        {" ::: ", ""},  {"AB", "AB"},         {"5", "5"},
      {"Ä", "Ä"}, {"N :", "N "}, {"N:\\", "N:\\"}, {"::N", "::N"}, {"\u00e9", "\u00e9"},
  };
  for (const auto& [letter, rest] : cases) {
    auto mapped = map(letter);
    ASSERT_FALSE(mapped.ok()) << letter;
    EXPECT_EQ(mapped.error_text(), "Ungültiger Laufwerksbuchstabe: " + rest) << letter;
  }
  EXPECT_FALSE(net_ran());
}

TEST_F(DriveMapping, TheShareIsTheAppAddressWithPathDavAndNothingAfterIt) {
  set_app_url("https://user:pw@files.test:8443/app/start.html?x=1&y=2#top");
  fake_net("exit 0");
  ASSERT_TRUE(map(std::nullopt).ok());
  EXPECT_EQ(net_argv(),
            (std::vector<std::string>{"use", "N:", "https://user:pw@files.test:8443/dav",
                                      "/persistent:yes"}));
}

TEST_F(DriveMapping, TheExitCodeAndTheErrorStreamMakeTheResult) {
  set_app_url("https://localhost/");
  struct Case {
    const char* what;
    const char* body;
    quarlo::Result<std::string> expected;
  } cases[] = {
      {"success with error output", "echo 'Warnung' >&2; echo ok; exit 0", std::string("N:")},
      {"two CR LF lines",
       "printf 'noise\\r\\n'; printf 'Systemfehler 67.\\r\\nDer Netzwerkname.\\r\\n' >&2; exit 2",
       quarlo::make_error("Systemfehler 67.\r\n\nDer Netzwerkname.")},
      {"output only on stdout", "echo 'nur hier'; exit 2",
       quarlo::make_error("Das Verbinden ist fehlgeschlagen.")},
      {"white space only", "printf '  \\n\\t\\r\\n' >&2; exit 1",
       quarlo::make_error("Das Verbinden ist fehlgeschlagen.")},
      {"invalid UTF-8", "printf 'Fehler \\377 \\303( \\355\\240\\200.\\n' >&2; exit 1",
       quarlo::make_error("Fehler \uFFFD \uFFFD( \uFFFD\uFFFD\uFFFD.")},
      {"killed", "echo 'halb' >&2; kill -KILL $$", quarlo::make_error("halb")},
      // The line is written once the exit has been reported: still part of the error.
      {"error line after the exit",
       "(while kill -0 $$ 2>/dev/null; do sleep 0.02; done; echo 'danach' >&2) & exit 5",
       quarlo::make_error("danach")},
  };
  for (const Case& c : cases) {
    fake_net(c.body);
    auto mapped = map(std::nullopt);
    ASSERT_EQ(mapped.ok(), c.expected.ok()) << c.what;
    if (mapped.ok()) {
      EXPECT_EQ(*mapped, *c.expected) << c.what;
    } else {
      EXPECT_EQ(mapped.error_text(), c.expected.error_text()) << c.what;
    }
  }
}

TEST_F(DriveMapping, AMissingHelperIsNamedAndNeverLookedUpOnPath) {
  set_app_url("https://localhost/");
  // One on PATH does not count.
  const fs::path elsewhere = dir_ / "path";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "quarlo-net") << "#!/bin/sh\ntouch '" << argv_file().string() << "'\n";
  fs::permissions(elsewhere / "quarlo-net", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (elsewhere.string() + "::" + old_path).c_str(), 1);
  auto mapped = map("N");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error_text(), "Das Hilfsprogramm quarlo-net ist nicht installiert, gesucht: " +
                                     (dir_ / "bin" / "quarlo-net").string());
  EXPECT_FALSE(net_ran());
}

TEST_F(DriveMapping, ANetThatCannotBeStartedGivesTheRunnersError) {
  set_app_url("https://localhost/");
  // There, but its interpreter is not.
  std::ofstream(dir_ / "bin" / "quarlo-net") << "#!/nonexistent/sh\n";
  fs::permissions(dir_ / "bin" / "quarlo-net", fs::perms::owner_all);
  auto mapped = map("N");
  ASSERT_FALSE(mapped.ok());
  EXPECT_EQ(mapped.error_text(), "cannot start " + (dir_ / "bin" / "quarlo-net").string() +
                                     ": No such file or directory");
}

TEST_F(DriveMapping, MappingsRunAtTheSameTimeWithoutHoldingWorkerThreads) {
  set_app_url("https://localhost/");
  // More mappings than the run time has worker threads, and each `quarlo-net` waits until all have
  // started: a mapping that held its thread while waiting for its child would stall the rest.
  const unsigned count = std::max(2u, std::thread::hardware_concurrency()) + 2;
  ASSERT_LE(count, 26u);
  const fs::path started = dir_ / "started";
  fs::create_directory(started);
  fake_net("touch '" + (started / "").string() +
           "'\"$2\"\n"
           "n=0; while [ \"$(ls '" +
           started.string() + "' | wc -l)\" -lt " + std::to_string(count) +
           " ]; do\n"
           "  n=$((n+1)); [ $n -gt 6000 ] && { echo 'allein' >&2; exit 9; }; sleep 0.02; done\n"
           "exit 0");
  std::vector<std::future<std::optional<quarlo::Result<std::string>>>> running;
  for (unsigned i = 0; i < count; ++i) {
    running.push_back(asio::co_spawn(platform::task_executor(),
                                     mapping(app_, std::string(1, static_cast<char>('a' + i))),
                                     asio::use_future));
  }
  for (unsigned i = 0; i < count; ++i) {
    ASSERT_EQ(running[i].wait_for(kSafetyNet), std::future_status::ready);
    auto mapped = *running[i].get();
    ASSERT_TRUE(mapped.ok()) << mapped.error_text();
    const std::string drive{static_cast<char>('A' + i), ':'};
    EXPECT_EQ(*mapped, drive);
    EXPECT_TRUE(fs::exists(started / drive));
  }
}

TEST_F(DriveMapping, TheCommandAnswersTheDriveOrTheErrorAsJsonStrings) {
  set_app_url("https://localhost/");
  fake_net("exit 0");
  const std::pair<json, std::string> ok_cases[] = {
      {json::object(), "\"N:\""},
      {json{{"driveLetter", nullptr}}, "\"N:\""},
      {json::array({"X"}), "\"N:\""},
      {json{{"driveletter", "X"}}, "\"N:\""},  // the key is compared exactly
      {json{{"driveLetter", "x:"}}, "\"X:\""},
  };
  for (const auto& [arguments, body] : ok_cases) {
    CommandReply reply = command(arguments);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Ok) << arguments.dump();
    EXPECT_EQ(reply.body, body) << arguments.dump();
  }

  fs::remove(argv_file());
  const std::string invalid = "invalid args `driveLetter` for command `mount_drive`: ";
  const std::pair<std::variant<json, std::vector<std::uint8_t>>, std::string> error_cases[] = {
      {json{{"driveLetter", 5}}, invalid + "invalid type: number, expected a string"},
      {json{{"driveLetter", true}}, invalid + "invalid type: boolean, expected a string"},
      {std::vector<std::uint8_t>{'N'},
       invalid + "command mount_drive expected a value for key driveLetter but the IPC call used "
                 "a bytes payload"},
      {json{{"driveLetter", "5"}}, "Ungültiger Laufwerksbuchstabe: 5"},
  };
  for (const auto& [arguments, text] : error_cases) {
    CommandReply reply = command(arguments);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Error) << text;
    EXPECT_EQ(reply.body, json(text).dump()) << text;
  }
  EXPECT_FALSE(net_ran()) << "no argument error starts quarlo-net";

  fake_net("printf 'Zugriff verweigert.\\r\\n' >&2; exit 2");
  CommandReply reply = command(json{{"driveLetter", "m"}});
  EXPECT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.body, "\"Zugriff verweigert.\"");
}

TEST_F(DriveMapping, TheBackgroundMountWritesOneLineOnFailureAndNothingOnSuccess) {
  set_app_url("https://localhost/");
  // The first call succeeds, every later one fails.
  const fs::path first = dir_ / "first";
  fake_net("mkdir '" + first.string() +
           "' 2>/dev/null && exit 0\nprintf 'Systemfehler 53.\\r\\n' >&2; exit 2");
  const fs::path captured = dir_ / "stderr";
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  ::close(file);

  const auto deadline = std::chrono::steady_clock::now() + kSafetyNet;
  mount_drive_in_background(app_);
  while (!fs::exists(first) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The success wrote nothing by the time the failure that follows it has written its line.
  mount_drive_in_background(app_);
  while (read_file(captured).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(read_file(captured), "Quarlo Drive konnte nicht verbunden werden: Systemfehler 53.\n");
  EXPECT_EQ(net_argv(),
            (std::vector<std::string>{"use", "N:", "https://localhost/dav", "/persistent:yes"}));
}

}  // namespace
}  // namespace shell
