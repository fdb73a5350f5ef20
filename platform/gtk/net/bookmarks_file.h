// GTK's bookmark list ($XDG_CONFIG_HOME/gtk-3.0/bookmarks), edited with bounds: it never waits
// for ever on the file or on its lock, nor reads without a limit.
#pragma once

#include <string>
#include <string_view>

namespace quarlo_net {

// At most this much of the list is read; a longer one is left alone.
inline constexpr std::size_t kBookmarksLimit = 1024 * 1024;
// How long the lock on the list's folder is waited for.
inline constexpr int kBookmarksLockMilliseconds = 5000;

// Adds "<uri> <label>" to the list unless it holds the URI, under the lock of its folder, by
// replacing the file as a whole with the same mode. Only a regular file (through symbolic links)
// is read. An empty text, or the German reason why the list was left as it is.
std::string remember_share(std::string_view uri, std::string_view label);

}  // namespace quarlo_net
