// Whole-file reads and writes: the bounded read of a regular file that never waits, and the
// atomic replacement of a file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarlo/result.h"

namespace platform::posix {

// The text of the regular file at `path` (through symbolic links), nullopt when nothing is there,
// or an error: when it is anything but a regular file (a FIFO, a device, a directory), when it is
// longer than `max_bytes`, or when it cannot be read. Opening it never waits.
quarlo::Result<std::optional<std::string>> read_regular_file(const std::string& path,
                                                             std::size_t max_bytes);

// The steps of an atomic replacement, for tests that make one of them fail.
enum class AtomicWriteStep { CreateTemp, Write, SyncFile, Rename, SyncDirectory };
using AtomicWriteFault = std::function<bool(AtomicWriteStep)>;  // true: the step fails

// Replaces `path` by a file with `contents`: a temporary file in the same directory is written
// and flushed to disk, renamed over `path`, and the directory is flushed. On any failure the
// temporary file is removed and the old file stays as it was. The temporary has no name until it
// is complete (where the file system allows), then "<path>.tmp-<pid>" until the rename; its writer
// holds an exclusive flock on it throughout. Temporaries of `path` that earlier writes left behind
// (killed between the two steps) are removed first: regular files of this user named
// "<name>.tmp-<digits>" beside it that no writer holds.
quarlo::Result<void> write_file_atomically(const std::string& path, std::string_view contents,
                                           const AtomicWriteFault& fault = {});

}  // namespace platform::posix
