#include "platform/facilities/launch_detached.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/facilities/spawn_setup.h"

extern char** environ;

namespace platform {

namespace {

// Waits for the detached child to end, so that it does not stay behind as a zombie.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

web::Result<void> launch_detached(const std::string& program,
                                  const std::vector<std::string>& arguments) {
  if (program.empty()) return web::make_error("no program to start");

  SpawnSetup setup;
  int rc = setup.init_actions();
  if (rc != 0)
    return web::make_error(std::string("cannot start ") + program + ": " + std::strerror(rc));
  rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Descriptors that the program does not own stay with it: the opened browser may outlive us.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0)
    return web::make_error(std::string("cannot start ") + program + ": " + std::strerror(rc));

  rc = setup.init_attributes();
  if (rc != 0)
    return web::make_error(std::string("cannot start ") + program + ": " + std::strerror(rc));

  std::vector<char*> argv = spawn_argv(program, arguments);

  pid_t pid = 0;
  rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
  if (rc != 0)
    return web::make_error(std::string("cannot start ") + program + ": " + std::strerror(rc));

  // The child is reaped by a thread of its own, so that no caller waits for it.
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    // No thread: the child runs all the same and stays unreaped until we exit.
  }
  return {};
}

}  // namespace platform
