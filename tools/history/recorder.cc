#include "history/recorder.h"

namespace history {
namespace {

std::string GapLine(const LocalTime& now, std::string_view word, std::string_view unit,
                    std::uint64_t count, const LocalTime& since) {
  return HistoryLine(
      {now, word, std::string(unit) + "=" + std::to_string(count) + " since=" + TimeStamp(since)});
}

}  // namespace

void Recorder::Loss::Add(std::uint64_t more, const LocalTime& at) {
  if (more == 0) return;
  if (count == 0) since = at;
  count += more;
}

void Recorder::LogWrite(std::size_t size, std::size_t written, const LocalTime& now) {
  log_failing_ = written < size;
  log_loss_.Add(size - written, now);
}

void Recorder::Add(const std::vector<Event>& events) {
  pending_.insert(pending_.end(), events.begin(), events.end());
}

HistoryBatch Recorder::Batch(const LocalTime& now, bool at_end) const {
  HistoryBatch batch;
  for (const Event& event : pending_) batch.text.append(HistoryLine(event));
  if (!pending_.empty()) batch.state_line = HistoryLine(pending_.back());
  batch.log_gap = log_loss_.count > 0 && (!log_failing_ || at_end);
  if (batch.log_gap) {
    batch.text.append(GapLine(now, kLogGap, "bytes", log_loss_.count, log_loss_.since));
  }
  if (history_loss_.count > 0) {
    batch.text.append(
        GapLine(now, kHistoryGap, "events", history_loss_.count, history_loss_.since));
  }
  return batch;
}

void Recorder::Written(const HistoryBatch& batch) {
  pending_.clear();
  history_loss_ = {};
  if (batch.log_gap) log_loss_ = {};
}

void Recorder::WriteFailed() {
  if (pending_.size() <= kMaxPendingEvents) return;
  history_loss_.Add(pending_.size() - kMaxPendingEvents, pending_[kMaxPendingEvents].time);
  pending_.resize(kMaxPendingEvents);
}

bool Recorder::LossUnwritten() const {
  return !pending_.empty() || history_loss_.count > 0 || log_loss_.count > 0;
}

}  // namespace history
