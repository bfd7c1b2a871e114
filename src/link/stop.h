// Ending the program when the link to the board fails.
#pragma once

#include <string_view>

// Exit status after a stop: the board was lost, which is not a success.
inline constexpr int kStoppedStatus = 1;

// Writes line and ends the process at once: nothing more is sent to the
// board and the link is left for the OS to close.
[[noreturn]] void stopProgram(std::string_view line);
