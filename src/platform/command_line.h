// How a command line asks for help on this OS: "--help" everywhere, and on
// Windows also "/?", which every Windows program takes as a request for
// help. Shared by boardwatch and the tools beside it.
#pragma once

#include <algorithm>
#include <string_view>

namespace platform {

#ifdef _WIN32
inline constexpr std::string_view kHelpArguments[] = {"--help", "/?"};
#else
inline constexpr std::string_view kHelpArguments[] = {"--help"};
#endif

inline bool IsHelpArgument(std::string_view argument) {
  return std::ranges::find(kHelpArguments, argument) != std::end(kHelpArguments);
}

}  // namespace platform
