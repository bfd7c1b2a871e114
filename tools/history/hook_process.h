// Running one hook program, the part of the hook outlet each OS does its own
// way (hook_process_posix.cc, hook_process_windows.cc; the build picks one).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "history/notices.h"

namespace history {

// Variables added to the filter's environment, each replacing one of the
// same name: name and value.
using HookVariables = std::vector<std::pair<std::string, std::string>>;

// How a hook run ended: what went wrong ("ended with status 3"), empty when
// it ended with status 0.
struct HookEnd {
  std::string failure;
};

// A started hook program and everything it starts (on Linux everything
// under a keeper that outlives the program, on Windows a job object).
class HookProcess {
 public:
  virtual ~HookProcess() = default;

  // Waits until the program has ended (on Linux: with everything it
  // started), or until passes: how the program ended, or none while it
  // still runs.
  virtual std::optional<HookEnd> WaitUntil(SteadyClock::time_point until) = 0;
  // Ends the program and everything it started, without waiting for them.
  // May be called from another thread while WaitUntil waits, which then
  // returns; does nothing once WaitUntil has seen the program end.
  virtual void End() = 0;
};

// Starts program with no arguments and the filter's environment plus
// variables; standard input from the null device, standard output and error
// to the filter's standard error; no other handle of the filter's, and on
// POSIX no blocked signal and every signal at its default. None, with why in
// *error, when it cannot be started.
std::unique_ptr<HookProcess> StartHookProcess(const std::string& program,
                                              const HookVariables& variables, std::string* error);

}  // namespace history
