// The translation of URL pattern regexps from ECMAScript's syntax into ICU's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/result.h"

namespace web {

// `source` checked against the ECMAScript grammar in unicode-sets ("v") mode and rewritten for
// ICU with ECMAScript's meaning: "\d", "\w", "\s", "\b", "." and "$" get their ECMAScript sets and
// anchors, named groups become plain groups (numbering is unchanged), back-references that
// ECMAScript matches empty (to a group not yet closed or not taken part) do so, class set
// operations and nested classes become ICU set expressions, literals become hexadecimal escapes.
// Syntax errors and what ICU cannot express (class strings "\q{...}", modifiers) are errors.
struct TranslatedRegex {
  std::string source;
  // The ICU group of each group, in order: with back-references that may meet an unset group,
  // every group is followed by an empty companion group, which shifts the numbers.
  std::vector<int> groups;
};
Result<TranslatedRegex> translate_ecmascript_regex(std::string_view source);

}  // namespace web
