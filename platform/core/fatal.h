// Fatal stop: the one way the platform ends the process on an unrecoverable error.
#pragma once

#include <string>
#include <string_view>
#include <typeinfo>

namespace platform {

// One report on standard error that contains `message`, then std::abort(). No exit step runs.
// Usable on any thread.
[[noreturn]] void fatal_stop(std::string_view message);

// The readable name of a type, for the state registry's fatal message.
std::string type_name(const std::type_info& type);

}  // namespace platform
