/*
 * Pairs a failed call's context with the system text for its errno.
 */
#include "platform/posix/system_error.h"

#include <cstring>
#include <string>

namespace platform::posix {

quarlo::Error system_error(std::string_view what, int error) {
  return quarlo::make_error(std::string(what) + ": " + std::strerror(error));
}

}  // namespace platform::posix
