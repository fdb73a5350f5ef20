// Regular expressions of URL patterns: ECMAScript syntax with the "v" flag, checked and rewritten
// into the ECMAScript dialect that std::regex understands.
#pragma once

#include <string>
#include <string_view>

#include "web/result.h"

namespace web {

// Checks `source` against the ECMAScript grammar in unicode-sets ("v") mode and rewrites it for
// std::regex: named groups become plain groups (numbering is unchanged), named back-references
// become numeric ones, class set operations ("--", "&&", nested classes) are resolved into plain
// classes, literals become hexadecimal escapes. Syntax errors and constructs that std::regex
// cannot express (lookbehind, \p{...}, \q{...}, modifiers) are errors.
//
// With `ignore_case`, class operands are case-folded before set operations, as the "i" flag does.
// Class sets are resolved over ASCII exactly; all non-ASCII code points are treated as one block
// that a set contains wholly or not at all. The strings matched against URL pattern components are
// canonical URL components, which are ASCII, so this never changes a match.
Result<std::string> translate_ecmascript_regex(std::string_view source, bool ignore_case);

}  // namespace web
