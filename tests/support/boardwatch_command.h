// The command that starts the boardwatch under test, for the suites that run
// the real executable.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The words of BOARDWATCH_LAUNCHER, when set (for example "wine"), then
// BOARDWATCH_EXE, or the boardwatch built with these tests when it is unset.
std::vector<std::string> BoardwatchCommand();

// Whether a launcher stands in front of boardwatch (it may have its own say
// on standard error).
bool HasLauncher();

}  // namespace testing_support
