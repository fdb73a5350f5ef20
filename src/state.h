// The shell's two managed states, stored once by setup and only read afterwards.
#pragma once

#include <vector>

#include "web/url.h"

// The web application's address.
struct AppUrl {
  web::Url url;
};

// The addresses whose origin (scheme, host and effective port) may be shown inside the window:
// the web application's address first, then the development address when there is one.
struct AllowedOrigins {
  std::vector<web::Url> urls;
};
