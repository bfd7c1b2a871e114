// The filter's bookkeeping, the same on every OS: the command's trace copied
// to the log, the events it completes written to the history after any that
// wait, the restart state saved beside the history and read back at start,
// the history rotated between whole lines. The runner of each OS does the
// OS calls, through HistoryFiles.
//
// Portable: no OS calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/events.h"
#include "history/recorder.h"
#include "history/rotation.h"
#include "history/runner.h"

namespace history {

// The filter's files as the bookkeeping uses them. Each OS's runner opens,
// writes, reads and rotates them its own way, and says each failure on
// standard error, the writes' only once per episode of failures.
class HistoryFiles {
 public:
  // The log, for WriteRotating.
  virtual RotatingFile Log() = 0;
  // The last write to the log took everything (ok) or not.
  virtual void NoteLogWrite(bool ok) = 0;
  // Appends text to the history whole or not at all: a part written before
  // a failure is cut off again. False on a failure; *cut_failed then says a
  // torn part stayed.
  virtual bool AppendHistory(std::string_view text, bool* cut_failed) = 0;
  // The history's size; none when it is not a regular file.
  virtual std::optional<std::uint64_t> HistorySize() = 0;
  // Reads up to limit bytes of the history from offset on; false on a
  // failure.
  virtual bool ReadHistory(std::uint64_t offset, std::size_t limit, std::string* bytes) = 0;
  // Whether the history ends inside a line.
  virtual bool HistoryEndsOpen() = 0;
  // Rotates the history; true when a new file is open.
  virtual bool RotateHistory() = 0;
  // The state file's text into *saved, left empty when there is no state
  // file; false on a failure.
  virtual bool ReadSavedState(std::optional<std::string>* saved) = 0;
  // Replaces the state file whole with line; false when that failed.
  virtual bool SaveState(std::string_view line) = 0;

 protected:
  ~HistoryFiles() = default;
};

class HistoryKeeper {
 public:
  // The local time now, as the OS tells it.
  using Clock = LocalTime (*)();

  // files stays the runner's; config the filter's, for its whole run.
  HistoryKeeper(const RunConfig& config, HistoryFiles* files, Clock clock);

  // The restart state, from the state file and the history's tail. The
  // state file lags behind after a kill between the history's write and its
  // own, and an older install has none: the history's later lines then
  // carry the state forward, saved at once, so a rotation before this run's
  // first event keeps it. False on a failure.
  bool ReadState();

  // The restart loop (see RunLoop), with the notices from its start to its
  // end when there are any: then kFilterFailed when something lost was never
  // written to the history.
  int RunAll(RunSteps* steps);

  // A run starts, at run_start: its trace is followed from the restart
  // state.
  void StartRun(const LocalTime& run_start);
  // Bytes of the run's trace: to the log as they came, a part the log
  // refuses lost and counted; then the events they complete to the history,
  // after any that wait, in one write.
  void Copy(std::string_view bytes);
  // The run has ended so, its trace over: whether that is its orderly end
  // (see TraceWatcher::EndsInOrder).
  bool EndsInOrder(const RunEnd& end) { return watcher_->EndsInOrder(end); }
  // The run has ended so: the events of its end to the history.
  void EndRun(const RunEnd& end);
  // Between runs the input file (the answers) cannot be used (why): the
  // event that says so to the history, time-stamped now. The next run starts
  // anew from it.
  void InputUnusable(std::string_view why);

  // The last notices leave, within their time; the gap lines their outlets
  // owe reach the history.
  void EndNotices();

  // The history was opened again by name (renamed from outside).
  void HistoryReopened();

  // Something lost or waiting was never written.
  bool LossUnwritten() const { return recorder_.LossUnwritten(); }

 private:
  void Record(const std::vector<Event>& events, const LocalTime& now, bool at_end);
  void WriteHistory(const LocalTime& now, bool at_end);
  void RotateHistoryWhenDue();
  void SaveState();

  const RunConfig& config_;
  HistoryFiles* files_;
  Clock clock_;
  Recorder recorder_;
  // The restart state the next run starts from: read at start, then the
  // last event of each run.
  RestartState restart_state_;
  std::optional<TraceWatcher> watcher_;  // of the current run
  bool history_ends_open_ = false;
  // The state file's line still to be saved, with its LF; empty when saved.
  std::string state_due_;
};

}  // namespace history
