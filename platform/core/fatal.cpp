// Fatal stop and readable type names.
#include "platform/core/fatal.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/posix/fd.h"
namespace platform {

[[noreturn]] void fatal_stop(std::string_view message) {
  // One report per process: a second thread that stops while the first reports waits for abort.
  static std::atomic_flag stopping = ATOMIC_FLAG_INIT;
  if (stopping.test_and_set()) {
    for (;;) pause();
  }
  char name[16] = {};
  std::string report = "fatal error";
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0] != '\0') {
    report += " in thread '";
    report += name;
    report += "'";
  }
  report += ": ";
  report += message;
  report += '\n';
  // A report that cannot be written is lost; the stop happens all the same.
  (void)posix::write_all(STDERR_FILENO, report);
  std::abort();
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  if (status == 0 && demangled) return demangled.get();
  return type.name();
}

}  // namespace platform
