// Runs another program as a child process with its standard streams piped:
// for tools and tests that drive the real executables. POSIX only.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct ProcessResult {
  std::string output;      // every byte the child wrote to standard output
  std::string errors;      // every byte it wrote to standard error
  int exit_status = -1;    // its exit status; -1 when a signal ended it
  int signal = 0;          // the signal that ended it, 0 when it exited
  bool timed_out = false;  // it was killed at the time limit
  bool started = false;    // false: the program could not be started at all
};

// Runs argv[0] (looked up on PATH when it has no slash) with the rest of argv
// as its arguments, in a process group of its own, with SIGPIPE at its
// default. Writes input to its standard input and then closes it, and
// collects both output streams until the child ends. A child still running
// at time_limit is killed with its whole group. The calling process ignores
// SIGPIPE from then on, so a child that quits early cannot kill it.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::milliseconds time_limit);

}  // namespace platform
