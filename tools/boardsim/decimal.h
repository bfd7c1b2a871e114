// Decimal digits and numbers as the simulated boards' command lines and
// packets write them. The product parses its own (platform/socket_address.cc)
// on purpose: a tool that checks it must not share its code.
#pragma once

#include <optional>
#include <string_view>

namespace boardsim {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole decimal number within [low, high], nothing around it.
std::optional<long long> ParseDecimal(std::string_view text, long long low, long long high);

}  // namespace boardsim
