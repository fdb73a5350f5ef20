// The whole-file reads and writes: the bounded read refuses anything but a regular file at once,
// and the atomic replacement leaves the old file or the new one, never a part or a temporary.
#include "platform/posix/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/private_directory.h"
#include "tests/support/temp_dir.h"

namespace platform::posix {
namespace {

namespace fs = std::filesystem;

using quarlo_test::TempDir;

// A 1 MiB bound for reads whose size does not matter to the test.
constexpr std::size_t kBound = std::size_t{1} << 20;

// Reads a file whole in binary. A missing file gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the text in binary over any old contents.
void spit(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sorted names, so a listing compares equal whatever order the directory returns.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// create_directories makes every missing level. A missing file reads as ok with no value, and two
// atomic writes leave only the last contents.
TEST(AtomicWrite, CreatesDirectoriesAndReplacesTheFile) {
  TempDir tmp;
  const std::string dir = tmp.file("a/b/app.id");
  ASSERT_TRUE(create_directories(dir).ok());
  EXPECT_TRUE(fs::is_directory(dir));
  // Only the last level's mode is checked.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string path = dir + "/.window-state.json";

  auto missing = read_regular_file(path, kBound);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(write_file_atomically(path, "first").ok());
  ASSERT_TRUE(write_file_atomically(path, "second").ok());
  auto text = read_regular_file(path, kBound);
  ASSERT_TRUE(text.ok() && text->has_value());
  EXPECT_EQ(**text, "second");
  // No temporary is left beside the file.
  EXPECT_EQ(entries(dir), std::vector<std::string>{".window-state.json"});
}

// Only a regular file is read, and only up to the bound; nothing of this kind may stall a start.
TEST(StateFileRead, AnythingButABoundedRegularFileIsRefusedAtOnce) {
  TempDir tmp;
  spit(tmp.file("small"), "{}");
  fs::create_symlink(tmp.file("small"), tmp.file("link-to-small"));
  ASSERT_EQ(::mkfifo(tmp.file("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tmp.file("link-to-zero"));
  fs::create_directory(tmp.file("dir"));
  spit(tmp.file("at-bound"), std::string(64, ' '));
  spit(tmp.file("over-bound"), std::string(65, ' '));
  fs::create_symlink(tmp.file("missing"), tmp.file("dangling"));

  struct Case {
    const char* name;
    bool ok;
    std::optional<std::string> text;
  };
  // A link to a regular file is followed and a dangling link reads as missing, but a link to a
  // device is refused. A file of exactly 64 bytes is read, and 65 is an error.
  const Case cases[] = {
      {"small", true, "{}"},
      {"link-to-small", true, "{}"},  // a link that the user made to a file of theirs
      {"at-bound", true, std::string(64, ' ')},
      {"missing", true, std::nullopt},
      {"dangling", true, std::nullopt},
      {"fifo", false, std::nullopt},          // opening it would wait for a writer
      {"link-to-zero", false, std::nullopt},  // reading it would never end
      {"dir", false, std::nullopt},
      {"over-bound", false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The bound here is 64, so at-bound and over-bound sit on each side of it.
    auto read = read_regular_file(tmp.file(c.name), 64);
    ASSERT_EQ(read.ok(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*read, c.text) << c.name;
    }
  }
}

// Only regular, unlocked files named as the target plus ".tmp-" plus digits are removed. Locked
// ones, other names, a directory and a link all stay.
TEST(AtomicWrite, RemovesOnlyTheStaleTemporariesOfItsOwnFile) {
  TempDir tmp;
  const std::string path = tmp.file(".window-state.json");
  spit(path, "old");
  // What writes killed before their rename leave behind.
  spit(tmp.file(".window-state.json.tmp-4242"), "{\n  \"main\"");
  spit(tmp.file(".window-state.json.tmp-1"), "");
  // A write at work holds its temporary locked.
  spit(tmp.file(".window-state.json.tmp-4343"), "");
  // An exclusive flock stands for a write at work, and the test expects its temporary to be left
  // alone.
  const int writer = ::open(tmp.file(".window-state.json.tmp-4343").c_str(), O_RDONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX), 0);
  // Not temporaries of this file.
  spit(tmp.file(".window-state.json.tmp-12x"), "");
  spit(tmp.file(".window-state.json.tmp-"), "");
  spit(tmp.file("other.json.tmp-4242"), "");
  spit(tmp.file("x.window-state.json.tmp-4242"), "");
  fs::create_directory(tmp.file(".window-state.json.tmp-77"));
  fs::create_symlink(tmp.file("other.json.tmp-4242"), tmp.file(".window-state.json.tmp-78"));

  ASSERT_TRUE(write_file_atomically(path, "new").ok());
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(entries(tmp.path()),
            (std::vector<std::string>{".window-state.json", ".window-state.json.tmp-",
                                      ".window-state.json.tmp-12x", ".window-state.json.tmp-4343",
                                      ".window-state.json.tmp-77", ".window-state.json.tmp-78",
                                      "other.json.tmp-4242", "x.window-state.json.tmp-4242"}));
  ::close(writer);
}

// The child exits inside the hook at the chosen step, as if killed there. The parent still reads
// the old contents, and its next write removes the temporary left behind.
TEST(AtomicWrite, AWriteKilledBeforeItsRenameLeavesNothingAfterTheNextWrite) {
  TempDir tmp;
  const std::string path = tmp.file(".window-state.json");
  spit(path, "old");
  for (auto step : {AtomicWriteStep::SyncFile, AtomicWriteStep::Rename}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)write_file_atomically(path, "cut short", [step](AtomicWriteStep s) {
        if (s == step) ::_exit(0);  // killed here
        return false;
      });
      ::_exit(1);
    }
    // Exit status 0 shows that the hook reached the step. Status 1 would mean the write finished
    // without reaching it.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(slurp(path), "old");
  }
  ASSERT_TRUE(write_file_atomically(path, "new").ok());
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{".window-state.json"});
}

// A hook returning true fails that step. The write reports an error, the old contents stay, and no
// temporary remains.
TEST(AtomicWrite, AFailedStepLeavesTheOldFileIntact) {
  for (auto step : {AtomicWriteStep::CreateTemp, AtomicWriteStep::Write, AtomicWriteStep::SyncFile,
                    AtomicWriteStep::Rename}) {
    // A fresh directory for each step keeps one step's leftovers out of the next listing.
    TempDir tmp;
    const std::string path = tmp.file(".window-state.json");
    spit(path, "old contents");
    auto result = write_file_atomically(path, "new contents",
                                        [step](AtomicWriteStep s) { return s == step; });
    EXPECT_FALSE(result.ok()) << static_cast<int>(step);
    EXPECT_EQ(slurp(path), "old contents") << static_cast<int>(step);
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{".window-state.json"})
        << "no temporary file left behind, step " << static_cast<int>(step);
  }
}

// Failures from the file system itself, not from the hook.
TEST(AtomicWrite, RealFailuresAreReported) {
  TempDir tmp;
  // The target is a directory: the rename fails, and no temporary file stays.
  ASSERT_TRUE(create_directories(tmp.file(".window-state.json")).ok());
  EXPECT_FALSE(write_file_atomically(tmp.file(".window-state.json"), "x").ok());
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{".window-state.json"});
  // A parent that is a regular file.
  spit(tmp.file("plain"), "");
  // A regular file in the path stops both directory creation and an atomic write below it.
  EXPECT_FALSE(create_directories(tmp.file("plain/sub")).ok());
  EXPECT_FALSE(write_file_atomically(tmp.file("plain/f.json"), "x").ok());
}

}  // namespace
}  // namespace platform::posix
