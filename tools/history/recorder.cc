/*
 * Keeps the history's events in memory until a write of them works, and counts what the log and
 * the history lose. Add queues events and offers them as notices. Batch builds the text from them
 * and from the gap lines; then exactly one of Written or WriteFailed must follow. Written clears
 * what was written, and WriteFailed trims the queue, counting the events it drops.
 */
#include "history/recorder.h"

namespace history {
void Recorder::LogWrite(std::size_t size, std::size_t written, const LocalTime& now) {
  // A short write keeps the log's gap line back in Batch until a later write to the log goes
  // through whole, or until the end.
  log_failing_ = written < size;
  log_loss_.Add(size - written, now);
}

void Recorder::Add(const std::vector<Event>& events) {
  pending_.insert(pending_.end(), events.begin(), events.end());
  if (notices_) notices_->Offer(events);
}

HistoryBatch Recorder::Batch(const LocalTime& now, bool at_end) {
  if (notices_) notices_->TakeGaps(now, &pending_);
  HistoryBatch batch;
  for (const Event& event : pending_) {
    batch.text.append(HistoryLine(event));
    // Gap lines are left out, so a batch of gap lines alone leaves state_line empty.
    if (!IsGapWord(event.word)) batch.state_line = HistoryLine(event);
  }
  batch.log_gap = log_loss_.count > 0 && (!log_failing_ || at_end);
  if (batch.log_gap) batch.gaps.push_back(GapEvent(kLogGap, "bytes", log_loss_, now));
  if (history_loss_.count > 0) {
    batch.gaps.push_back(GapEvent(kHistoryGap, "events", history_loss_, now));
  }
  for (const Event& gap : batch.gaps) batch.text.append(HistoryLine(gap));
  return batch;
}

void Recorder::Written(const HistoryBatch& batch) {
  pending_.clear();
  history_loss_ = {};
  if (batch.log_gap) log_loss_ = {};
  if (notices_) notices_->Offer(batch.gaps);
}

void Recorder::WriteFailed() {
  if (pending_.size() <= kMaxPendingEvents) return;
  // With 1003 events waiting, 3 are counted, and the loss starts at the time of the one at index
  // 1000, the first dropped.
  history_loss_.Add(pending_.size() - kMaxPendingEvents, pending_[kMaxPendingEvents].time);
  pending_.resize(kMaxPendingEvents);
}

bool Recorder::LossUnwritten() const {
  return !pending_.empty() || history_loss_.count > 0 || log_loss_.count > 0;
}

}  // namespace history
