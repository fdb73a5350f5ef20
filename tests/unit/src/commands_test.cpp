/*
 * Tests command dispatch by building a Shell: an application on a fake backend with AppUrl,
 * StartPage, an empty ReturnPage and window "main". Commands are sent through Shell::call with a
 * Recorder as the responder. Recorder collects replies under a mutex, and its wait lets a test
 * block until background tasks have answered. The backend queues posted work until drain(), so the
 * navigations a command posts appear in the log only after drain. retry_connection is tested
 * against loopback listeners that either accept connections or have been closed.
 */
#include "src/commands.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/app_ref.h"
#include "platform/core/state.h"
#include "src/recovery.h"
#include "src/state.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_backend.h"
#include "tests/support/platform_testing.h"

namespace shell {
namespace {

using platform::CommandReply;

// Collects replies in arrival order and wakes any waiter. respond accepts every reply, so the
// dispatcher sees each send succeed.
struct Recorder final : platform::CommandResponder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CommandReply> replies;
  bool respond(CommandReply reply) override {
    std::lock_guard lock(mutex);
    replies.push_back(std::move(reply));
    changed.notify_all();
    return true;
  }
  // Returns a copy once `count` replies are there, or whatever has arrived by kHangDeadline, so a
  // missing reply shows up as a short list instead of a hang.
  std::vector<CommandReply> wait(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, quarlo_test::kHangDeadline, [&] { return replies.size() >= count; });
    return replies;
  }
  void drop() override {}  // only the channel drops a call
};

// An application with AppUrl, the start page (AppUrl unless given) and window "main" on a fake
// backend.
struct Shell {
  // Declared before backend, which keeps its address; app comes after backend and is therefore
  // destroyed before it.
  std::vector<std::string> log;
  // Queued posting: posted work runs only when drain() is called, so a test can first check the
  // reply and then check the navigation.
  quarlo_test::FakeBackend backend{&log, quarlo_test::Posting::queued};
  platform::AppRef app;
  std::shared_ptr<quarlo_test::FakeWindow> native;

  // The start page defaults to the application's address. Window "main" is added as a FakeWindow,
  // so a test can change its state, as `open` is changed below.
  explicit Shell(std::string_view app_url, std::optional<std::string_view> start_page = {}) {
    app = platform::testing::make_app(platform::default_app_builder(), platform::AppContext{},
                                      &backend);
    platform::manage_state(*app, AppUrl{web::Url::parse(app_url).value()});
    platform::manage_state(*app, StartPage{web::Url::parse(start_page.value_or(app_url)).value()});
    platform::manage_state(*app, ReturnPage{});
    native = std::make_shared<quarlo_test::FakeWindow>(&log, platform::WindowSpec{},
                                                       platform::WindowCallbacks{});
    platform::testing::add_window(*app, "main", native);
    platform::testing::set_main_loop(&backend);
  }
  ~Shell() { platform::testing::set_main_loop(nullptr); }

  // The window label is always "main" and only the web view label varies. The request holds its
  // own reference to the application, and whether dispatch_command took the command is kept in
  // last_taken.
  std::shared_ptr<Recorder> call(std::string command, std::string webview = "main",
                                 std::variant<nlohmann::json, std::vector<std::uint8_t>> arguments =
                                     nlohmann::json::object()) {
    auto recorder = std::make_shared<Recorder>();
    platform::CommandRequest request;
    request.arguments = std::move(arguments);
    request.command = std::move(command);
    request.window_label = "main";
    request.webview_label = std::move(webview);
    request.app = platform::clone_app_ref(*app);
    request.responder = recorder;
    last_taken = dispatch_command(std::move(request));
    return recorder;
  }
  bool last_taken = false;
};

TEST(DispatchCommand, NamesMatchExactly) {
  Shell shell("https://localhost/");
  // Each name differs from a real command by case, whitespace, separator, a missing or extra
  // letter, or is not a command at all. None is taken, and none gets a reply.
  for (const char* name : {"",
                           "App_url",
                           "APP_URL",
                           "app_url ",
                           " app_url",
                           "\tapp_url",
                           "app-url",
                           "appurl",
                           "app url",
                           "app_url\n",
                           "Retry_connection",
                           "retry-connection",
                           "retry_connection ",
                           "retryconnection",
                           "Mount_drive",
                           "mount-drive",
                           " mount_drive",
                           "mount_driv",
                           "mount_drivee",
                           "open_url"}) {
    auto recorder = shell.call(name);
    EXPECT_FALSE(shell.last_taken) << '"' << name << '"';
    EXPECT_TRUE(recorder->replies.empty()) << '"' << name << '"';
  }
}

TEST(DispatchCommand, AppUrlAnswersTheAddressAtOnce) {
  for (const char* address : {"https://localhost/", "https://quarlo.example:8443/app/?q=1#top"}) {
    Shell shell(address);
    auto recorder = shell.call("app_url");
    EXPECT_TRUE(shell.last_taken);
    ASSERT_EQ(recorder->replies.size(), 1u);  // before dispatch_command returned
    EXPECT_EQ(recorder->replies[0].kind, CommandReply::Kind::Ok);
    // The body is the JSON text of the address, unchanged, including its port, query and fragment.
    EXPECT_EQ(nlohmann::json::parse(recorder->replies[0].body), address);
  }
}

TEST(DispatchCommand, CommandsOfAWebViewThatIsNoWindowAnswerAnError) {
  Shell shell("https://localhost/");
  for (const char* name : {"app_url", "retry_connection"}) {
    // The web view "side" belongs to no window, so both commands answer with an error instead of
    // running.
    auto recorder = shell.call(name, "side");
    EXPECT_TRUE(shell.last_taken);
    auto replies = recorder->wait(1);
    ASSERT_EQ(replies.size(), 1u) << name;
    EXPECT_EQ(replies[0].kind, CommandReply::Kind::Error) << name;
    EXPECT_EQ(nlohmann::json::parse(replies[0].body),
              "the calling web view `side` is not the web view of a window");
  }
  // The drain runs any work that was posted, which shows that nothing navigated.
  shell.backend.drain();
  EXPECT_EQ(shell.log, std::vector<std::string>{});  // no navigation
}

TEST(DispatchCommand, MountDriveGoesToTheDriveTask) {
  Shell shell("https://localhost/");
  // An argument error: the task answers without starting anything.
  auto recorder = shell.call("mount_drive", "main", std::vector<std::uint8_t>{'N'});
  EXPECT_TRUE(shell.last_taken);
  auto replies = recorder->wait(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].kind, CommandReply::Kind::Error);
  EXPECT_EQ(nlohmann::json::parse(replies[0].body),
            "invalid args `driveLetter` for command `mount_drive`: command mount_drive expected a "
            "value for key driveLetter but the IPC call used a bytes payload");
}

// A loopback port that accepts connections while the listener lives.
struct Listener {
  // The socket is created when the member is initialised; binding to port 0 picks a free port,
  // which getsockname then reads back.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd, 8), 0);
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(DispatchCommand, RetryConnectionNavigatesOnlyWhenTheApplicationAnswers) {
  std::string closed_port;
  {
    // Destroying the listener at the end of this scope closes the socket, so connections to this
    // port are refused afterwards.
    Listener gone;
    closed_port = std::to_string(gone.port);
  }
  {
    Shell shell("http://127.0.0.1:" + closed_port + "/");
    auto recorder = shell.call("retry_connection");
    EXPECT_TRUE(shell.last_taken);
    auto replies = recorder->wait(1);
    ASSERT_EQ(replies.size(), 1u);
    // The probe fails, so the answer is false and nothing is navigated, not even after the drain.
    EXPECT_EQ(replies[0].body, "false");
    shell.backend.drain();
    EXPECT_EQ(shell.log, std::vector<std::string>{});
  }
  {
    Listener open;
    const std::string address = "http://127.0.0.1:" + std::to_string(open.port) + "/a?b=1#c";
    Shell shell(address);
    // One after the other: the fake loop's queue takes one poster at a time.
    for (int i = 0; i < 2; ++i) {
      auto replies = shell.call("retry_connection")->wait(1);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0].kind, CommandReply::Kind::Ok);
      EXPECT_EQ(replies[0].body, "true");
    }
    shell.backend.drain();
    // Each successful retry navigates to the full address, fragment included, once per call.
    EXPECT_EQ(shell.log, (std::vector<std::string>{"navigate " + address, "navigate " + address}));
  }
  {
    // Started with an "open" link: the web application's address is probed, its page is shown.
    Listener open;
    const std::string address = "http://127.0.0.1:" + std::to_string(open.port) + "/";
    // The probe goes to the application's address, while the navigation goes to the start page.
    Shell shell(address, address + "some/page?x=1");
    auto replies = shell.call("retry_connection")->wait(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "true");
    shell.backend.drain();
    EXPECT_EQ(shell.log, std::vector<std::string>{"navigate " + address + "some/page?x=1"});
  }
  {
    // The offline page shows for a page that failed: the retry leads back to that page.
    Listener open;
    const std::string address = "http://127.0.0.1:" + std::to_string(open.port) + "/";
    Shell shell(address, address + "start");
    // A ReturnPage takes precedence over the start page: the navigation goes to the failed page,
    // with its query and fragment.
    platform::lookup_state<ReturnPage>(*shell.app).url =
        web::Url::parse(address + "failed?x=1#f").value();
    auto replies = shell.call("retry_connection")->wait(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, "true");
    shell.backend.drain();
    EXPECT_EQ(shell.log, std::vector<std::string>{"navigate " + address + "failed?x=1#f"});
  }
  {
    // The application answers but the window can no longer be navigated: the answer is false.
    Listener open;
    Shell shell("http://127.0.0.1:" + std::to_string(open.port) + "/");
    // The probe succeeds but the window refuses navigation, so the reply is Ok with body false and
    // nothing is logged.
    shell.native->open = false;
    auto replies = shell.call("retry_connection")->wait(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].kind, CommandReply::Kind::Ok);
    EXPECT_EQ(replies[0].body, "false");
    shell.backend.drain();
    EXPECT_EQ(shell.log, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace shell
