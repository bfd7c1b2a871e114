// The program's main body: link setup, then one poll of the board a second
// until its switch is off, then the orderly end.
#pragma once

#include <chrono>

inline constexpr std::chrono::milliseconds CYCLEPAUSE{1000};

// Runs the whole supervision and returns the exit status of the orderly end.
int runSupervisor();

// The program's entry: makes the socket interface ready, supervises and
// ends the process.
[[noreturn]] void boardwatchMain();
