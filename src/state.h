// The shell's managed states, stored once by setup and only read afterwards.
#pragma once

#include <vector>

#include "web/url.h"

namespace shell {

// The web application's address.
struct AppUrl {
  web::Url url;
};

// The page that window "main" shows once the web application answers (at start, or through the
// offline page's retry): AppUrl, or the page of the "open" link that the program was started
// with.
struct StartPage {
  web::Url url;
};

// The addresses whose origin (scheme, host and effective port) may be shown inside the window:
// the web application's address first, then the development address when there is one.
struct AllowedOrigins {
  std::vector<web::Url> urls;
};

}  // namespace shell
