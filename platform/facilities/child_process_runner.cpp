#include "platform/facilities/child_process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/app.h"
#include "platform/core/page_bridge.h"
#include "platform/core/state.h"
#include "platform/core/task_coroutines.h"
#include "platform/facilities/child_lines.h"
#include "platform/facilities/spawn_setup.h"
#include "platform/posix/fd.h"
#include "platform/posix/system_error.h"

extern char** environ;

namespace platform {

namespace {

// Once the document is parsed: a click on a link that opens a new window and leads to the web,
// a mail or a phone address goes to the runner's "open" command instead. A click that another
// handler took already is left alone, and so is every click when the bridge is missing.
constexpr std::string_view kOpenLinksScriptHead = R"js((function () {
  var SCHEMES = ['http://', 'https://', 'mailto:', 'tel:'];
  function onClick(event) {
    if (event.defaultPrevented) return;
    var node = event.target;
    if (node && node.nodeType !== 1) node = node.parentElement;
    var link = node && typeof node.closest === 'function' ? node.closest('a') : null;
    if (!link || String(link.target || '').toLowerCase() !== '_blank') return;
    var href = String(link.href || '');
    var web = SCHEMES.some(function (scheme) { return href.indexOf(scheme) === 0; });
    if (!web) return;
    var bridge = window.)js";
// The bridge global's name goes between the two halves.
constexpr std::string_view kOpenLinksScriptTail = R"js(;
    if (!bridge || typeof bridge.invoke_command !== 'function') return;
    event.preventDefault();
    try {
      var pending = bridge.invoke_command('plugin:shell|open', {path: href});
      if (pending && typeof pending.catch === 'function') pending.catch(function () {});
    } catch (e) {}
  }
  function install() {
    if (document.body) document.body.addEventListener('click', onClick);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', install);
  } else {
    install();
  }
})();
)js";

struct Pipe {
  posix::UniqueFd read, write;
};

quarlo::Result<Pipe> make_pipe(const std::string& program) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return posix::system_error("cannot start " + program + ": no pipe", errno);
  }
  return Pipe{posix::UniqueFd(fds[0]), posix::UniqueFd(fds[1])};
}

}  // namespace

// The events of one child. Three producers (two readers and the waiter) send into it; the last
// one to finish closes it, so that the receiver learns that nothing more comes.
struct ChildChannel {
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, ChildEvent)>;
  explicit ChildChannel(const asio::any_io_executor& executor) : channel(executor, 0) {}

  // Blocks the producing thread until the event has been received; false once the channel is
  // closed (the event is dropped then).
  bool send(ChildEvent event) {
    auto taken = std::make_shared<std::promise<bool>>();
    std::future<bool> result = taken->get_future();
    channel.async_send(asio::error_code{}, std::move(event),
                       [taken](asio::error_code error) { taken->set_value(!error); });
    return result.get();
  }

  void producer_done() {
    if (producers.fetch_sub(1) == 1) channel.close();
  }

  Channel channel;
  std::atomic<int> producers{3};
};

struct ChildProcess {
  pid_t pid = -1;
  std::mutex mutex;
  posix::UniqueFd stdin_write;  // guarded by mutex

  void close_stdin() {
    std::lock_guard lock(mutex);
    stdin_write.reset();
  }
};

namespace {

// Reads one output stream to its end and sends its lines. After the channel was closed the
// stream is still drained, so that the child never blocks on a full pipe.
void read_stream(std::shared_ptr<ChildChannel> channel, posix::UniqueFd fd, bool is_stderr) {
  bool sending = true;
  auto emit = [&](std::string line) {
    if (!sending) return;
    ChildEvent event = is_stderr ? ChildEvent{ChildEvent::Stderr{std::move(line)}}
                                 : ChildEvent{ChildEvent::Stdout{std::move(line)}};
    sending = channel->send(std::move(event));
  };
  LineCutter lines;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)), emit);
      continue;
    }
    const int failure = n < 0 ? errno : 0;
    if (failure == EINTR) continue;
    lines.finish(emit);
    if (failure != 0 && sending) {
      const char* stream = is_stderr ? "standard error" : "standard output";
      channel->send(ChildEvent{ChildEvent::Error{std::string("cannot read the child's ") + stream +
                                                 ": " + std::strerror(failure)}});
    }
    break;
  }
  fd.reset();
  channel->producer_done();
}

void wait_for_exit(std::shared_ptr<ChildChannel> channel, pid_t pid) {
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    channel->send(ChildEvent{
        ChildEvent::Error{std::string("cannot wait for the child: ") + std::strerror(errno)}});
  } else {
    ChildEvent::Terminated terminated;
    if (WIFEXITED(status)) terminated.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) terminated.signal = WTERMSIG(status);
    channel->send(ChildEvent{terminated});
  }
  channel->producer_done();
}

}  // namespace

quarlo::Result<void> ChildProcessRunner::initialize(App& app) {
  manage_state(app, ChildProcessState{});
  return {};
}

std::vector<std::string> ChildProcessRunner::page_scripts() const {
  std::string script(kOpenLinksScriptHead);
  script.append(kPageBridgeGlobal).append(kOpenLinksScriptTail);
  return {std::move(script)};
}

ChildCommand shell_command(std::string program) {
  ChildCommand command;
  command.program = std::move(program);
  command.creation_flags = kCreateNoWindow;
  return command;
}

ChildCommand& add_argument(ChildCommand& command, std::string argument) {
  command.arguments.push_back(std::move(argument));
  return command;
}

ChildEventReceiver::ChildEventReceiver(std::shared_ptr<ChildChannel> channel)
    : channel_(std::move(channel)) {}
ChildEventReceiver::ChildEventReceiver(ChildEventReceiver&&) noexcept = default;
ChildEventReceiver& ChildEventReceiver::operator=(ChildEventReceiver&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->channel.close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}
ChildEventReceiver::~ChildEventReceiver() {
  if (channel_) channel_->channel.close();
}

ChildHandle::ChildHandle(std::shared_ptr<ChildProcess> process) : process_(std::move(process)) {}
ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;
ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    if (process_) process_->close_stdin();
    process_ = std::move(other.process_);
  }
  return *this;
}
ChildHandle::~ChildHandle() {
  if (process_) process_->close_stdin();
}
std::int64_t ChildHandle::pid() const { return process_ ? process_->pid : -1; }

quarlo::Result<SpawnedChild> spawn_child(const ChildCommand& command) {
  const std::string& program = command.program;
  if (program.empty()) return quarlo::make_error("cannot start a program without a name");
  auto fail = [&](int code) { return posix::system_error("cannot start " + program, code); };

  auto in = make_pipe(program);
  if (!in) return in.error();
  auto out = make_pipe(program);
  if (!out) return out.error();
  auto err = make_pipe(program);
  if (!err) return err.error();

  auto channel = std::make_shared<ChildChannel>(task_executor());
  auto process = std::make_shared<ChildProcess>();

  // The threads come first, so that a child is only started once all three of them run; they
  // wait until the child exists (true) or is not started after all (false).
  std::promise<bool> started;
  std::shared_future<bool> go = started.get_future().share();
  try {
    // A thread that cannot be made takes its descriptor with it; the others' stay in their pipes.
    std::thread([channel, go, fd = std::move(out->read)]() mutable {
      if (go.get()) read_stream(channel, std::move(fd), false);
    }).detach();
    std::thread([channel, go, fd = std::move(err->read)]() mutable {
      if (go.get()) read_stream(channel, std::move(fd), true);
    }).detach();
    std::thread([channel, go, process] {
      if (go.get()) wait_for_exit(channel, process->pid);
    }).detach();
  } catch (const std::system_error& error) {
    started.set_value(false);
    return quarlo::make_error("cannot start " + program + ": no thread: " + error.what());
  }
  // From here on the threads own the reading ends; a child that is not started after all lets
  // them go through the false start.
  auto abandon = [&](quarlo::Error error) {
    started.set_value(false);
    return error;
  };

  SpawnSetup setup;
  int rc = setup.init_actions();
  if (rc != 0) return abandon(fail(rc));
  rc = posix_spawn_file_actions_adddup2(&setup.actions, in->read.get(), STDIN_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
  // Nothing of ours but the three pipes reaches the child, whoever forgot CLOEXEC.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) return abandon(fail(rc));

  rc = setup.init_attributes();
  if (rc != 0) return abandon(fail(rc));

  std::vector<char*> argv = spawn_argv(program, command.arguments);

  pid_t pid = 0;
  rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0) return abandon(fail(rc));

  // The child holds its ends now; ours go, so that the readers see the end of the streams.
  in->read.reset();
  out->write.reset();
  err->write.reset();
  process->pid = pid;
  process->stdin_write = std::move(in->write);
  started.set_value(true);
  return SpawnedChild{ChildEventReceiver(std::move(channel)), ChildHandle(std::move(process))};
}

asio::awaitable<std::optional<ChildEvent>> receive_child_event(ChildEventReceiver& receiver) {
  auto [error, event] = co_await receiver.channel().channel.async_receive(
      asio::experimental::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::move(event);
}

void release_child(ChildHandle child) {
  // The handle goes here, and with it the writing end of the child's standard input.
  ChildHandle released(std::move(child));
}

void close_event_channel(ChildEventReceiver receiver) { receiver.channel().channel.close(); }

std::string shell_error_text(const quarlo::Error& error) { return error.message; }

namespace {

std::mutex helper_directory_mutex;
std::string helper_directory;  // guarded by helper_directory_mutex

bool is_program(const std::filesystem::path& candidate) {
  std::error_code ec;
  return ::access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec);
}

}  // namespace

quarlo::Result<std::string> helper_program(std::string_view name) {
  namespace fs = std::filesystem;
  {
    std::lock_guard lock(helper_directory_mutex);
    if (!helper_directory.empty()) {
      const fs::path only = fs::path(helper_directory) / name;
      if (is_program(only)) return only.string();
      return quarlo::make_error(only.string());
    }
  }
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return quarlo::make_error("/proc/self/exe: " + ec.message());
  const fs::path dir = self.parent_path();
  const fs::path beside = dir / name;
  const fs::path installed = (dir / QUARLO_HELPER_DIR_FROM_BIN / name).lexically_normal();
  for (const fs::path& candidate : {beside, installed}) {
    if (is_program(candidate)) return candidate.lexically_normal().string();
  }
  return quarlo::make_error(beside.string() + " oder " + installed.string());
}

void set_helper_directory(std::string directory) {
  std::lock_guard lock(helper_directory_mutex);
  helper_directory = std::move(directory);
}

}  // namespace platform
