// The child-process runner: line cutting, events of real children, start failures.
#include "platform/facilities/child_process_runner.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/task_coroutines.h"
#include "platform/facilities/child_lines.h"

namespace {

using platform::ChildEvent;

// Each case lists the reads fed to one LineCutter and the lines it must emit once finish runs. A
// line ends at a line feed when the buffered data holds one, and otherwise at a carriage return. A
// carriage return at the end of a read is held until later data shows whether a line feed follows.
// For example, after "ab" and "c\r" nothing is emitted; "d\r\ne" then brings a line feed, giving
// "abc\rd\r\n", while "d\re" would give "abc\r" and "d\r".
TEST(ChildLineCutter, CutsAtTheFirstLineFeedElseTheFirstCarriageReturn) {
  // The long line is spread over reads of 40000 and 60000 characters plus a separate CR LF, and
  // must come out as one 100002-byte line, so the cutter must not split a line at any size.
  const std::string long_line(100000, 'x');
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  } cases[] = {
      {{"a\nb\n"}, {"a\n", "b\n"}},
      {{"\n\n"}, {"\n", "\n"}},
      {{"a\r\nb"}, {"a\r\n", "b"}},  // the last piece has no line end
      {{"a\rb\r"}, {"a\r", "b\r"}},
      {{"a\rb\nc"}, {"a\rb\n", "c"}},        // a line feed in the data wins
      {{"a\r", "\nb\n"}, {"a\r\n", "b\n"}},  // CR LF split between two reads
      {{"a\r", "b"}, {"a\r", "b"}},
      {{"ab", "c\r", "d\r\ne"}, {"abc\rd\r\n", "e"}},  // the data so far holds a line feed
      {{"ab", "c\r", "d\re"}, {"abc\r", "d\r", "e"}},
      {{long_line.substr(0, 40000), long_line.substr(40000), "\r\n"}, {long_line + "\r\n"}},
      {{"", ""}, {}},
  };
  // Each case gets a fresh cutter, so bytes held back by one case cannot leak into the next.
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    auto emit = [&](std::string line) { lines.push_back(std::move(line)); };
    platform::LineCutter cutter;
    for (const std::string& read : c.reads) cutter.feed(read, emit);
    // finish emits the unended tail, such as the "b" after "a\r\n"; when every read was empty it
    // emits nothing, not an empty line.
    cutter.finish(emit);
    // Only the first 20 bytes of the first read are printed, which keeps the message short for the
    // 100000-character case.
    EXPECT_EQ(lines, c.lines) << "first read: " << c.reads[0].substr(0, 20);
  }
}

// Holds everything one child produced, split by event kind and kept in arrival order; ends is a
// vector so that tests can check there was exactly one termination, not just the last one.
struct Collected {
  std::vector<std::string> out, err, errors;
  std::vector<ChildEvent::Terminated> ends;
};

// Runs the awaitable on the task executor and blocks the test thread on its future; if it is not
// done within a minute the binary aborts rather than letting future.get() wait forever.
template <class T>
T run(asio::awaitable<T> task) {
  auto future = asio::co_spawn(platform::task_executor(), std::move(task), asio::use_future);
  // A safety net against a hang, not a time limit of the behaviour.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the coroutine did not finish";
    std::abort();
  }
  return future.get();
}

// Awaits events until receive_child_event yields an empty optional, which ends the loop, and sorts
// each event into the matching bucket of Collected by testing it against all four alternatives.
asio::awaitable<Collected> collect(platform::SpawnedChild child) {
  Collected got;
  for (;;) {
    std::optional<ChildEvent> event = co_await platform::receive_child_event(child.events);
    if (!event) break;
    if (auto* line = std::get_if<ChildEvent::Stdout>(&event->value)) got.out.push_back(line->bytes);
    if (auto* line = std::get_if<ChildEvent::Stderr>(&event->value)) got.err.push_back(line->bytes);
    if (auto* error = std::get_if<ChildEvent::Error>(&event->value))
      got.errors.push_back(error->text);
    if (auto* end = std::get_if<ChildEvent::Terminated>(&event->value)) got.ends.push_back(*end);
  }
  // The handle and the channel are let go only after the channel has been drained; in the
  // standard-input test the handle passed here is null because that test released the child
  // itself.
  platform::release_child(std::move(child.child));
  platform::close_event_channel(std::move(child.events));
  co_return got;
}

// Each argument is added as its own entry of the command; a failed spawn aborts the binary,
// because no caller can go on without a running child.
platform::SpawnedChild spawn(std::string program, std::vector<std::string> arguments) {
  platform::ChildCommand command = platform::shell_command(std::move(program));
  for (auto& argument : arguments) platform::add_argument(command, std::move(argument));
  auto spawned = platform::spawn_child(command);
  if (!spawned) {
    ADD_FAILURE() << spawned.error_text();
    std::abort();
  }
  return std::move(spawned).value();
}

// The first printf ends on "four" with no line end, so stdout yields four lines with an unended
// last one, while stderr's CR LF pairs stay whole; a normal exit with status 3 gives code 3 and no
// signal.
TEST(ChildProcessRunner, DeliversBothStreamsInLinesAndTheExitCode) {
  auto got = run(collect(spawn(
      "sh",
      {"-c", "printf 'one\\ntwo\\r\\nthree\\rfour'; printf 'bad\\r\\nworse\\r\\n' >&2; exit 3"})));
  EXPECT_EQ(got.out, (std::vector<std::string>{"one\n", "two\r\n", "three\r", "four"}));
  EXPECT_EQ(got.err, (std::vector<std::string>{"bad\r\n", "worse\r\n"}));
  EXPECT_TRUE(got.errors.empty());
  ASSERT_EQ(got.ends.size(), 1u);
  EXPECT_EQ(got.ends[0].code, 3);
  EXPECT_EQ(got.ends[0].signal, std::nullopt);
}

// 300000 bytes is more than one pipe read delivers, so this line reaches the runner in many pieces
// and must still arrive as one string ending in its newline, followed by "next".
TEST(ChildProcessRunner, ALineLongerThanThePipeArrivesWhole) {
  auto got =
      run(collect(spawn("sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' x; echo; echo next"})));
  ASSERT_EQ(got.out.size(), 2u);
  EXPECT_EQ(got.out[0], std::string(300000, 'x') + "\n");
  EXPECT_EQ(got.out[1], "next\n");
}

TEST(ChildProcessRunner, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // printf itself, found on PATH: nothing expands the blank, the dollar or the star.
  auto got = run(collect(spawn("printf", {"%s|", "a b", "$HOME", "*", ""})));
  // printf repeats "%s|" for each of the four arguments, so the empty last argument still adds a
  // "|": the result "a b|$HOME|*||" shows it was passed and not dropped.
  EXPECT_EQ(got.out, (std::vector<std::string>{"a b|$HOME|*||"}));
  ASSERT_EQ(got.ends.size(), 1u);
  EXPECT_EQ(got.ends[0].code, 0);
}

TEST(ChildProcessRunner, StandardInputIsAPipeThatStaysOpenUntilRelease) {
  // `cat` ends only when the runner closes the pipe's writing end.
  platform::SpawnedChild child =
      spawn("sh", {"-c", "[ -p /dev/stdin ] && echo stdin-pipe; cat; echo end"});
  // Only the first event is awaited here, so when it is checked the child is still alive and
  // blocked in cat.
  auto collecting = asio::co_spawn(platform::task_executor(),
                                   platform::receive_child_event(child.events), asio::use_future);
  ASSERT_EQ(collecting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto first = collecting.get();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(std::holds_alternative<ChildEvent::Stdout>(first->value));
  EXPECT_EQ(std::get<ChildEvent::Stdout>(first->value).bytes, "stdin-pipe\n");
  // After the release, cat sees the end of its input, so the shell prints "end" and exits with
  // code 0.
  platform::release_child(std::move(child.child));
  auto rest =
      run(collect(platform::SpawnedChild{std::move(child.events), platform::ChildHandle(nullptr)}));
  EXPECT_EQ(rest.out, (std::vector<std::string>{"end\n"}));
  ASSERT_EQ(rest.ends.size(), 1u);
  EXPECT_EQ(rest.ends[0].code, 0);
}

TEST(ChildProcessRunner, ReportsTheSignalThatEndedTheChild) {
  // kill -TERM $$ makes the shell signal itself, so it ends by a signal: code stays empty and
  // signal is 15, the number of SIGTERM.
  auto got = run(collect(spawn("sh", {"-c", "echo before; kill -TERM $$"})));
  EXPECT_EQ(got.out, (std::vector<std::string>{"before\n"}));
  ASSERT_EQ(got.ends.size(), 1u);
  EXPECT_EQ(got.ends[0].code, std::nullopt);
  EXPECT_EQ(got.ends[0].signal, 15);
}

TEST(ChildProcessRunner, AProgramThatIsNotFoundIsAStartError) {
  auto spawned = platform::spawn_child(platform::shell_command("quarlo-test-no-such-program"));
  ASSERT_FALSE(spawned.ok());
  // The error text names the program and carries the system's message for a missing file; an empty
  // program name fails to start as well.
  EXPECT_EQ(platform::shell_error_text(spawned.error()),
            "cannot start quarlo-test-no-such-program: No such file or directory");
  EXPECT_FALSE(platform::spawn_child(platform::shell_command("")).ok());
}

// Sixteen children run concurrently on the same executor, each with its own output and exit code
// equal to its index; checking each future against that index shows that no event reaches another
// child's channel.
TEST(ChildProcessRunner, ManyChildrenAtOnceKeepTheirOwnEvents) {
  std::vector<std::future<Collected>> running;
  for (int i = 0; i < 16; ++i) {
    running.push_back(asio::co_spawn(
        platform::task_executor(),
        collect(spawn("sh", {"-c", "echo out" + std::to_string(i) + "; echo err" +
                                       std::to_string(i) + " >&2; exit " + std::to_string(i)})),
        asio::use_future));
  }
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(running[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Collected got = running[i].get();
    EXPECT_EQ(got.out, (std::vector<std::string>{"out" + std::to_string(i) + "\n"}));
    EXPECT_EQ(got.err, (std::vector<std::string>{"err" + std::to_string(i) + "\n"}));
    ASSERT_EQ(got.ends.size(), 1u);
    EXPECT_EQ(got.ends[0].code, i);
  }
}

}  // namespace
