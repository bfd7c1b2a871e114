#include "history/history_keeper.h"

#include <algorithm>

namespace history {

HistoryKeeper::HistoryKeeper(const RunConfig& config, HistoryFiles* files, Clock clock)
    : config_(config), files_(files), clock_(clock), recorder_(config.notices) {}

bool HistoryKeeper::ReadState() {
  std::optional<std::string> saved;
  if (!files_->ReadSavedState(&saved)) return false;
  const std::uint64_t size = files_->HistorySize().value_or(0);
  const std::uint64_t start = size - std::min<std::uint64_t>(size, kHistoryTailBytes);
  std::string tail;
  if (size > 0 && !files_->ReadHistory(start, static_cast<std::size_t>(size - start), &tail)) {
    return false;
  }
  restart_state_ = ReadRestartState(saved, tail, start == 0);
  history_ends_open_ = restart_state_.ends_open;
  if (!restart_state_.line.empty() && saved != restart_state_.line + "\n") {
    state_due_ = restart_state_.line + "\n";
    SaveState();
  }
  return true;
}

int HistoryKeeper::RunAll(RunSteps* steps) {
  if (!config_.notices) return RunLoop(config_, steps);
  config_.notices->Start(restart_state_.word);
  const int status = RunLoop(config_, steps);
  EndNotices();
  return LossUnwritten() ? kFilterFailed : status;
}

void HistoryKeeper::StartRun(const LocalTime& run_start) {
  watcher_.emplace(restart_state_, run_start);
}

void HistoryKeeper::Copy(std::string_view bytes) {
  const LocalTime now = clock_();
  const std::size_t written = WriteRotating(config_.log_rotation, bytes, files_->Log());
  files_->NoteLogWrite(written == bytes.size());
  recorder_.LogWrite(bytes.size(), written, now);
  std::vector<Event> events;
  watcher_->Feed(bytes, now, &events);
  Record(events, now, false);
}

void HistoryKeeper::EndRun(const RunEnd& end) {
  const LocalTime now = clock_();
  std::vector<Event> events;
  watcher_->End(end, now, &events);
  Record(events, now, true);
  watcher_.reset();
}

void HistoryKeeper::InputUnusable(std::string_view why) {
  const LocalTime now = clock_();
  Record({AnswersUnusableEvent(config_.input_path, why, now)}, now, true);
}

void HistoryKeeper::EndNotices() {
  if (!config_.notices) return;
  config_.notices->Stop(SteadyClock::now() + kNoticesStopTime);
  WriteHistory(clock_(), true);
}

void HistoryKeeper::HistoryReopened() { history_ends_open_ = files_->HistoryEndsOpen(); }

// The events go to the history; the last of them, as the state file will
// hold it once written, is the restart state for the next run.
void HistoryKeeper::Record(const std::vector<Event>& events, const LocalTime& now, bool at_end) {
  recorder_.Add(events);
  if (!events.empty()) restart_state_ = ReadRestartState(HistoryLine(events.back()), "", true);
  WriteHistory(now, at_end);
}

void HistoryKeeper::WriteHistory(const LocalTime& now, bool at_end) {
  HistoryBatch batch = recorder_.Batch(now, at_end);
  bool written = false;
  if (!batch.text.empty()) {
    // After a line cut short, a line end first.
    if (history_ends_open_) batch.text.insert(batch.text.begin(), '\n');
    bool cut_failed = false;
    written = files_->AppendHistory(batch.text, &cut_failed);
    if (written) {
      history_ends_open_ = false;
      recorder_.Written(batch);
      if (!batch.state_line.empty()) state_due_ = batch.state_line;
    } else {
      history_ends_open_ = history_ends_open_ || cut_failed;
      recorder_.WriteFailed();
    }
  }
  if (!state_due_.empty()) SaveState();
  if (written) RotateHistoryWhenDue();
}

// The history is written in whole lines, so any write ends where it may
// rotate. Not while the state file lags behind: the history's tail must
// still hold the newer state for the next start to find it.
void HistoryKeeper::RotateHistoryWhenDue() {
  const std::optional<std::uint64_t> size = files_->HistorySize();
  if (!config_.history_rotation || !state_due_.empty() || !size ||
      !RotationDue(*config_.history_rotation, *size)) {
    return;
  }
  if (files_->RotateHistory()) history_ends_open_ = files_->HistoryEndsOpen();
}

// Kept due when saving fails, to try again with the next write.
void HistoryKeeper::SaveState() {
  if (files_->SaveState(state_due_)) state_due_.clear();
}

}  // namespace history
