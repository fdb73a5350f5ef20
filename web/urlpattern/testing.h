// Single URL pattern components, compiled for tests that hold the two matchers side by side.
#pragma once

#include <string_view>

#include "web/result.h"
#include "web/urlpattern.h"

namespace web::urlpattern_testing {

// What the component is compiled as: its canonicalization, delimiter and prefix.
enum class ComponentKind { Pathname, Hostname, Search };

// The component as `UrlPattern::create` compiles it; with `force_regex` it matches through
// ICU's engine even when it needs none.
Result<UrlPattern::Component> compile_component(std::string_view pattern, ComponentKind kind,
                                                bool ignore_case, bool force_regex);

}  // namespace web::urlpattern_testing
