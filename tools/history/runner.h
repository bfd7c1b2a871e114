// Running the watched command with its standard output through the filter.
#pragma once

#include <string>
#include <vector>

namespace history {

// The filter's own failures, numbered as env(1) and timeout(1) number theirs,
// apart from every status boardwatch itself ends with (0, 1, 217) and from
// 128 + n for a signal.
inline constexpr int kFilterFailed = 125;  // bad usage, a file that cannot be opened or written
inline constexpr int kCannotRun = 126;     // the command was found but could not be started
inline constexpr int kNotFound = 127;      // the command was not found

struct RunConfig {
  std::string log_path;
  std::string history_path;
  std::vector<std::string> command;  // the program (looked up on PATH) and its arguments
};

// Runs the command with the filter's standard input and error, copies its
// standard output byte for byte to the log and writes its events to the
// history. Returns the command's exit status (128 + n when signal n ended
// it), or one of the statuses above after a failure of the filter, which it
// has then reported on standard error. When the filter was sent a stop
// signal, passed it on and the command ended of it, the filter ends of that
// signal too, once the history is written.
int RunFiltered(const RunConfig& config);

}  // namespace history
