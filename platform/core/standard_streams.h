// The standard streams of a process that was started with one of them closed.
#pragma once

namespace platform {

// Opens each of standard input, output and error that is closed on the null device, so that a
// later descriptor (a display connection, a socket, a file) never takes its number and nothing
// meant for the stream reaches it. Called first in main, before anything opens a descriptor.
// Stops the process when the null device cannot be opened.
void open_closed_standard_streams();

}  // namespace platform
