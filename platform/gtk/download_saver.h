// Downloads go where the user says, in the desktop's save dialog, and only whole.
#pragma once

#include <webkit2/webkit2.h>

namespace platform::gtk {

// Every download of `context` asks where to save it, starting in the user's download folder
// (the home folder when there is none), and asks before it replaces a file; cancelled, it saves
// nothing. The engine writes into a new file of our own beside the chosen name, which takes the
// chosen name only once the download is complete: until then a file of that name is left as it
// is, and a failed download removes only what it wrote.
void save_downloads_of(WebKitWebContext* context);

}  // namespace platform::gtk
