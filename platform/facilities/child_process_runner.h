// ChildProcessRunner ("shell"): runs programs as child processes for the application and
// delivers their output lines, the runner's own errors and the exit status as events.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/facility.h"
#include "quarlo/result.h"

namespace platform {

// The runner's managed state, stored when the facility is set up.
struct ChildProcessState {};

class ChildProcessRunner final : public Facility {
 public:
  std::string_view name() const override { return "shell"; }
  quarlo::Result<void> initialize(App& app) override;
  // Sends clicks on http(s), mailto: and tel: links that open a new window to
  // "plugin:shell|open".
  std::vector<std::string> page_scripts() const override;
};

// What to run: the program (found on PATH unless it holds a "/") and its arguments, each passed
// as one argument; no shell is involved.
struct ChildCommand {
  std::string program;
  std::vector<std::string> arguments;
  // Process-creation flags of targets that have them (no console window); unused on this one.
  std::uint32_t creation_flags = 0;
};

// Windows' CREATE_NO_WINDOW: the child gets no console window.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A command for `program` with no arguments yet.
ChildCommand shell_command(std::string program);

// Where a helper program installed with the application lives: beside the running executable
// (the build tree), else in the application's folder of helper programs relative to it (an
// installed prefix). Never looked up on PATH; when neither place holds it, an error whose text
// names both ("<beside> oder <installed>").
quarlo::Result<std::string> helper_program(std::string_view name);
// Makes helper_program() look only in `directory` (tests put their stand-ins there); an empty
// text restores the two places of the installation.
void set_helper_directory(std::string directory);
// Appends `argument` as the next argument.
ChildCommand& add_argument(ChildCommand& command, std::string argument);

// One report about a running child. Output lines keep their line end; the last piece of a stream
// may have none. The two streams and the exit report come from separate threads, so their
// events interleave in any order.
struct ChildEvent {
  struct Stdout {
    std::string bytes;
  };
  struct Stderr {
    std::string bytes;
  };
  struct Error {  // a failure inside the runner (reading a stream, waiting for the exit)
    std::string text;
  };
  struct Terminated {
    std::optional<int> code;    // the exit code, when the child exited
    std::optional<int> signal;  // the signal that ended it, when one did
  };
  std::variant<Stdout, Stderr, Error, Terminated> value;
};

struct ChildChannel;
struct ChildProcess;

// Receives a child's events; closes the channel when it goes.
class ChildEventReceiver {
 public:
  explicit ChildEventReceiver(std::shared_ptr<ChildChannel> channel);
  ChildEventReceiver(ChildEventReceiver&&) noexcept;
  ChildEventReceiver& operator=(ChildEventReceiver&&) noexcept;
  ~ChildEventReceiver();
  ChildChannel& channel() const { return *channel_; }

 private:
  std::shared_ptr<ChildChannel> channel_;
};

// The runner's handles for one child: the writing end of its standard input among them. The
// child is not stopped when the handle goes.
class ChildHandle {
 public:
  explicit ChildHandle(std::shared_ptr<ChildProcess> process);
  ChildHandle(ChildHandle&&) noexcept;
  ChildHandle& operator=(ChildHandle&&) noexcept;
  ~ChildHandle();
  // The child's process id.
  std::int64_t pid() const;
  ChildProcess& process() const { return *process_; }

 private:
  std::shared_ptr<ChildProcess> process_;
};

struct SpawnedChild {
  ChildEventReceiver events;
  ChildHandle child;
};

// Starts the child with its standard input, output and error connected to pipes, and three
// threads of the runner: one reader per output stream and one waiter for the exit. Events go to
// the TaskRunner's executor. An error when the child cannot be started (program not found, no
// pipes, no threads); then nothing runs.
quarlo::Result<SpawnedChild> spawn_child(const ChildCommand& command);

// The next event, awaited without blocking a thread; none once the runner has delivered
// everything (both readers and the waiter are finished) or the channel was closed.
asio::awaitable<std::optional<ChildEvent>> receive_child_event(ChildEventReceiver& receiver);

// Closes the runner's handles for the child, the writing end of its standard input among them.
void release_child(ChildHandle child);
// Closes the channel: events not yet delivered are dropped, the runner's threads stop sending.
void close_event_channel(ChildEventReceiver receiver);

// The text of a runner error.
std::string shell_error_text(const quarlo::Error& error);

}  // namespace platform
