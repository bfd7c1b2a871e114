// The port answer's number rule, written independently of the product.
#pragma once

#include <string_view>

namespace fuzzing {

// Whether answer passes the rule: at most 255 characters in all, then up to
// any NUL: blanks and tabs, a sign, a base mark, digits of the base, with the
// value in range.
bool FollowsNumberRule(std::string_view answer);

}  // namespace fuzzing
