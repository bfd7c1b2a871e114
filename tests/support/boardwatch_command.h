// The command that starts the boardwatch under test, for the suites that run
// the real executable.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

// The words of BOARDWATCH_LAUNCHER, when set (for example "wine"), then
// BOARDWATCH_EXE, or the boardwatch built with these tests when it is unset.
std::vector<std::string> BoardwatchCommand();

// Whether a launcher stands in front of boardwatch (it may have its own say
// on standard error).
bool HasLauncher();

// How long the simulated board takes to answer each request in the runs whose
// transcripts are compared. A transcript shows boardwatch waiting for each
// reply (HR_CanRead), so the reply must come after boardwatch has reached its
// wait: boardsim's usual 30 ms is too short a margin for a loaded machine or
// a program under Wine.
inline constexpr std::chrono::milliseconds kTranscriptReplyDelay{200};

}  // namespace testing_support
