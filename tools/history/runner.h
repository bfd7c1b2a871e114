// Running the watched command with its standard output through the filter.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/notices.h"
#include "history/rotation.h"

namespace history {

// The filter's own failures, numbered as env(1) and timeout(1) number theirs,
// apart from every status boardwatch itself ends with (0, 1, 217) and from
// 128 + n for a signal.
// Bad usage, a file that cannot be opened, or a loss the history could not
// tell of (see RunFiltered).
inline constexpr int kFilterFailed = 125;
inline constexpr int kCannotRun = 126;  // the command was found but could not be started
inline constexpr int kNotFound = 127;   // the command was not found

struct RunConfig {
  std::string log_path;
  std::string history_path;
  std::vector<std::string> command;  // the program (looked up on PATH) and its arguments
  // The command's standard input, opened read-only; empty: the filter's own.
  std::string input_path;
  // The filter's own rotation of each file (see rotation.h); none: the file
  // grows until it is renamed from outside and the filter sent SIGUSR1.
  std::optional<RotationLimit> log_rotation;
  std::optional<RotationLimit> history_rotation;
  // Runs the command again kRestartPause after each end, whatever its
  // status, until a stop: the service's restart, done by the filter itself
  // where no service manager does it (the Windows field kit).
  bool restart = false;
  // Called before each run after the first: why the input file cannot be
  // used now, or nothing. None: nothing to check.
  std::function<std::optional<std::string>()> check_before_restart;
  // Where the events go as notices besides the history (MQTT, a hook), from
  // the first run to the filter's end; none: nowhere.
  Dispatcher* notices = nullptr;
};

// A restarting systemd unit's RestartSec=1.
inline constexpr std::chrono::milliseconds kRestartPause{1000};

// How one run of the command ended, for the restart loop.
struct RunOutcome {
  int status = 0;     // the filter's status if it ends now
  bool last = false;  // a stop came, or the filter failed: no restart
  // The input file could not be opened (why): nothing ran.
  std::optional<std::string> input_unusable = std::nullopt;
};

// The parts of the restart loop each OS's runner does its own way.
class RunSteps {
 public:
  // One run of the command, its trace copied and its events written; the
  // restart state carries over to the next.
  virtual RunOutcome RunOnce() = 0;
  // Waits for pause between runs; the status to end with when a stop came
  // meanwhile (nothing written for it), nothing when the pause ran out.
  virtual std::optional<int> Pause(std::chrono::milliseconds pause) = 0;
  // The input file has become unusable (why): said on standard error and in
  // the history, once for each spell until a run gets it again.
  virtual void InputUnusable(std::string_view why) = 0;

 protected:
  ~RunSteps() = default;
};

// One run, or with config.restart runs one after another kRestartPause
// apart until a run is the last or a stop ends the pause; the status of that
// end. Once the filter runs, an input file that cannot be used ends nothing:
// with config.restart the next run waits for it, checked and tried again
// each kRestartPause, and the spell is said once (RunSteps::InputUnusable);
// without, the filter ends with kFilterFailed.
int RunLoop(const RunConfig& config, RunSteps* steps);

// What the filter says on standard error (after its name) of its input file
// that cannot be used: "PATH: WHY", and with config.restart "; boardwatch
// runs again once it is right".
std::string DescribeUnusableInput(const RunConfig& config, std::string_view why);

// Runs the command with the filter's standard error (and standard input, or
// the input file, opened again for each run), copies its standard output
// byte for byte to the log and writes its events to the history, with the
// restart state beside it in HISTORY.state; with config.restart again and
// again (see RunLoop), the files, their rotation and the restart state
// carried from run to run. A write that fails (a full disk) ends neither the
// copying nor the command: the filter says so once on standard error, keeps
// events to write later and counts what it had to drop, and writes that
// count to the history once it can. SIGUSR1 (POSIX) makes it reopen both
// files by name. A file with a rotation limit is rotated by the filter
// between whole lines (the log between trace lines: see CutForRotation); a
// rotation that fails is reported once on standard error and tried again at
// the next boundary, the writing going on in the current file meanwhile.
// Returns the command's exit status (128 + n when signal n ended it), or one
// of the statuses above after a failure of the filter, which it has then
// reported on standard error: kFilterFailed also when something lost was
// never written to the history. When the filter was sent a stop signal,
// passed it on and the command ended of it, the filter ends of that signal
// too, once the history is written; a stop between two runs ends it of that
// signal at once, with nothing written. A command that cannot be started
// ends the restarts too.
int RunFiltered(const RunConfig& config);

}  // namespace history
