/*
 * Runs launch_detached against a recording script put first on PATH, then compares the files the
 * script writes with what was passed. SetUp writes the script, makes it executable and prepends
 * its directory to the process-wide PATH; TearDown restores the earlier value. recorded_args waits
 * for the argument file and splits it at NUL bytes, and read returns the first line of a record.
 * The tests cover passing arguments as given, the child's standard input, reaping of the child,
 * and start failures.
 */
#include "platform/facilities/launch_detached.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A directory put first on PATH with a recording "xdg-open": it writes its pid, its standard
// input's target and its arguments (NUL-separated) to files in the directory.
class RecorderOnPath : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string script = dir_ + "/xdg-open";
    // The script writes args.tmp and then renames it, so once args exists it is complete and
    // recorded_args never reads half a file.
    std::ofstream(script)
        << "#!/bin/sh\n"
           "d=$(dirname \"$0\")\n"
           "echo $$ > \"$d/pid\"\n"
           "readlink /proc/self/fd/0 > \"$d/stdin\"\n"
           "printf '%s\\0' \"$@\" > \"$d/args.tmp\" && mv \"$d/args.tmp\" \"$d/args\"\n";
    ::chmod(script.c_str(), 0755);
    const char* old = std::getenv("PATH");
    // An unset PATH is kept as an empty string, so TearDown sets PATH to "" rather than unsetting
    // it.
    old_path_ = old ? old : "";
    ::setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Waits for the recorder's output (generous deadline; this is no timing test).
  std::optional<std::vector<std::string>> recorded_args() {
    const auto path = dir_ + "/args";
    // Gives nullopt when the file never appears before eventually gives up. Each argument is
    // followed by a NUL, so "a\0b\0" splits into "a" and "b".
    if (!quarlo_test::eventually([&] { return fs::exists(path); })) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<std::string> args;
    std::string all = ss.str(), current;
    for (char c : all) {
      if (c == '\0') {
        args.push_back(current);
        current.clear();
      } else {
        current += c;
      }
    }
    return args;
  }

  // Only the first line is read, which is all the one-line pid and stdin records hold.
  std::string read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
  }

  quarlo_test::TempDir tmp_{"quarlo-opener"};
  const std::string dir_ = tmp_.path();
  std::string old_path_;
};

// The URLs carry spaces, quotes, shell metacharacters and a leading dash; each must reach the
// program as the single argument given, byte for byte.
TEST_F(RecorderOnPath, PassesTheUrlAsExactlyOneArgument) {
  const std::string urls[] = {
      "https://example.test/a?b=c#d",
      "https://example.test/with space/\"double\"/'single'/;rm -rf x;$(id)`id`|&<>*",
      "-not-an-option",
  };
  for (const auto& url : urls) {
    // The previous record is removed so that the wait finds the file written by this launch.
    fs::remove(dir_ + "/args");
    ASSERT_TRUE(launch_detached("xdg-open", {url}).ok());
    auto args = recorded_args();
    ASSERT_TRUE(args.has_value()) << "the recorder did not run for " << url;
    EXPECT_EQ(*args, std::vector<std::string>{url});
  }
  // The child's standard input points at /dev/null.
  EXPECT_EQ(read("stdin"), "/dev/null");
}

TEST_F(RecorderOnPath, TheChildIsReaped) {
  ASSERT_TRUE(launch_detached("xdg-open", {"https://example.test/"}).ok());
  ASSERT_TRUE(recorded_args().has_value());
  const std::string proc = "/proc/" + read("pid");
  // An exited child that nobody waits for stays as a zombie in /proc.
  EXPECT_TRUE(quarlo_test::eventually([&] { return !fs::exists(proc); })) << "child not reaped";
}

// Both a name not found on PATH and an existing file without execute permission are reported as
// failures by launch_detached itself; the error for the missing name includes that name.
TEST_F(RecorderOnPath, AMissingProgramIsAnError) {
  auto missing = launch_detached("quarlo-no-such-program", {"https://example.test/"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error_text().find("quarlo-no-such-program"), std::string::npos);
  EXPECT_FALSE(launch_detached("", {"https://example.test/"}).ok());
  // Present but not executable.
  const std::string plain = dir_ + "/not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  ::chmod(plain.c_str(), 0644);
  EXPECT_FALSE(launch_detached(plain, {"x"}).ok());
}

}  // namespace
}  // namespace platform
