// Decides whether a top-level navigation of the main window happens inside the window.
#pragma once

#include <functional>
#include <string>

#include "src/state.h"
#include "web/url.h"

// True keeps the navigation in the window: every scheme other than http and https, the local
// page host and the asset host on any scheme and port, and every target with the same scheme,
// host and effective port as an entry of `origins`. Any other target is handed to
// `open_externally` as its complete serialization, and the answer is false.
// Keeping a target in the window allocates nothing.
bool navigation_policy(const web::Url& target, const AllowedOrigins& origins,
                       const std::function<void(const std::string&)>& open_externally);
