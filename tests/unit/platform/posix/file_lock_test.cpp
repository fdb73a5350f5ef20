// Lock files: one holder at a time, a bounded wait that gives up, and a lock that goes with its
// holder.
#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/posix/private_directory.h"
#include "tests/support/temp_dir.h"

namespace platform::posix {
namespace {

using namespace std::chrono_literals;
using quarlo_test::TempDir;

// Opens the directory for the directory-relative lock calls. The descriptor closes with the
// UniqueFd.
UniqueFd open_dir(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Without a bound, lock_file waits. Its result is an error or an optional lock, and the lock is
// empty when the bound ran out.
TEST(LockFile, ABoundedWaitGivesUpWhileAnotherHoldsTheLockAndTakesItOnceFree) {
  TempDir tmp;
  const UniqueFd dir = open_dir(tmp.path());
  auto first = lock_file(dir.get(), tmp.path(), "x.lock", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error_text();
  ASSERT_TRUE(first->has_value());
  // The created lock file is readable and writable by its owner only.
  EXPECT_EQ(std::filesystem::status(tmp.file("x.lock")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // A zero bound gives up at once and 100 ms only after at least that long. Both give an empty
  // lock, not an error.
  for (auto bound : {0ms, 100ms}) {
    const auto start = std::chrono::steady_clock::now();
    auto second = lock_file(dir.get(), tmp.path(), "x.lock", bound);
    ASSERT_TRUE(second.ok()) << second.error_text();
    EXPECT_FALSE(second->has_value()) << bound.count();
    EXPECT_GE(std::chrono::steady_clock::now() - start, bound);
  }

  // Released by another thread while a bounded wait is under way: the wait takes it.
  std::thread release([&] {
    // Resetting the first lock from this thread releases it while the third call is still waiting.
    std::this_thread::sleep_for(50ms);
    first->reset();
  });
  // The 60 s bound far exceeds the 50 ms before release, so success shows that the wait saw the
  // release.
  auto third = lock_file(dir.get(), tmp.path(), "x.lock", std::chrono::milliseconds(60000));
  release.join();
  ASSERT_TRUE(third.ok()) << third.error_text();
  EXPECT_TRUE(third->has_value());
}

// A directory, a link and a FIFO are each refused in both open modes, with an error that names the
// path.
TEST(LockFile, RefusesWhatIsNoLockFileOfThisUser) {
  TempDir tmp;
  const UniqueFd dir = open_dir(tmp.path());
  std::filesystem::create_directory(tmp.file("a-directory"));
  std::filesystem::create_symlink(tmp.file("elsewhere"), tmp.file("a-link"));
  ASSERT_EQ(::mkfifo(tmp.file("a-fifo").c_str(), 0600), 0);
  for (const char* name : {"a-directory", "a-link", "a-fifo"}) {
    for (auto how : {LockFileOpen::kCreate, LockFileOpen::kExisting}) {
      auto lock = lock_file(dir.get(), tmp.path(), name, 0ms, how);  // at once, never hanging
      EXPECT_FALSE(lock.ok()) << name;
      if (!lock.ok()) {
        EXPECT_NE(lock.error_text().find(tmp.file(name)), std::string::npos) << lock.error_text();
      }
    }
  }
  // The link's target was never created, so the link was not followed.
  EXPECT_FALSE(std::filesystem::exists(tmp.file("elsewhere")));
  // kExisting refuses a missing file and does not create it.
  auto missing = lock_file(dir.get(), tmp.path(), "missing", 0ms, LockFileOpen::kExisting);
  EXPECT_FALSE(missing.ok());
  EXPECT_FALSE(std::filesystem::exists(tmp.file("missing")));
}

// The test expects owner-only access on a new directory, success when it is already there, and
// refusal for one open to others or reached through a link.
TEST(PrivateDirectory, IsMadeClosedToOthersAndNeverTakenThroughALink) {
  TempDir tmp;
  auto made = open_private_directory(tmp.file("new"));
  ASSERT_TRUE(made.ok()) << made.error_text();
  EXPECT_EQ(std::filesystem::status(tmp.file("new")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(open_private_directory(tmp.file("new")).ok());  // again: it is there already

  std::filesystem::create_directory(tmp.file("open"));
  ::chmod(tmp.file("open").c_str(), 0755);
  std::filesystem::create_directory_symlink(tmp.file("new"), tmp.file("link"));
  for (const char* name : {"open", "link"}) {
    auto refused = open_private_directory(tmp.file(name));
    EXPECT_FALSE(refused.ok()) << name;
  }
}

}  // namespace
}  // namespace platform::posix
