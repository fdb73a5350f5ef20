// What every child process of the platform starts with: spawn attributes that give it no blocked
// signal and every signal at its default action, freed on every path out.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace platform {

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  bool actions_ready = false;
  bool attributes_ready = false;

  SpawnSetup() = default;
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attributes_ready) posix_spawnattr_destroy(&attributes);
  }

  // 0 or the error number.
  int init_actions() {
    const int rc = posix_spawn_file_actions_init(&actions);
    actions_ready = rc == 0;
    return rc;
  }

  // The child's signal mask empty and every disposition the default (ours may ignore SIGPIPE).
  int init_attributes() {
    int rc = posix_spawnattr_init(&attributes);
    if (rc != 0) return rc;
    attributes_ready = true;
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    rc = posix_spawnattr_setsigmask(&attributes, &empty);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (rc == 0)
      rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return rc;
  }
};

// The argument vector for posix_spawn: the program, the arguments, a null pointer. It points into
// the strings, which must outlive it.
inline std::vector<char*> spawn_argv(const std::string& program,
                                     const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace platform
