// What reaches the history when the disk fills up: events wait in memory,
// with their own times, until a write works again; what could not be kept
// is counted and then said in a gap line. The runners do the writing.
//
// Portable: no OS calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/events.h"
#include "history/notices.h"

namespace history {

// One write to the history: the lines, whole, and the restart state they
// leave.
struct HistoryBatch {
  std::string text;         // empty: nothing to write
  std::string state_line;   // the last event line, with its LF; empty with gap lines only
  bool log_gap = false;     // it says what the log lost
  std::vector<Event> gaps;  // the gap lines of the log's and the history's losses
};

class Recorder {
 public:
  // Events kept while the history cannot be written; later ones are counted.
  static constexpr std::size_t kMaxPendingEvents = 1000;

  // A chunk of trace read at now, of which written of size bytes reached the
  // log: the rest is lost.
  void LogWrite(std::size_t size, std::size_t written, const LocalTime& now);

  // Where events are offered as notices, and gap lines of theirs come from;
  // none: no notices.
  explicit Recorder(Dispatcher* notices = nullptr) : notices_(notices) {}

  // Events to write after those waiting; offered as notices at once.
  void Add(const std::vector<Event>& events);

  // What to write now: the waiting events and the gap lines the notices'
  // outlets owe, then a line for each loss that is over, time-stamped now. A
  // loss of log bytes is over once a write to the log works again, or at the
  // end.
  HistoryBatch Batch(const LocalTime& now, bool at_end);

  // The batch reached the history whole: its events and losses are written,
  // and the losses' gap lines are offered as notices.
  void Written(const HistoryBatch& batch);

  // The batch did not reach the history: keeps its events to try again, the
  // first kMaxPendingEvents of them, and counts the rest.
  void WriteFailed();

  // Something lost or waiting was never written.
  bool LossUnwritten() const;

 private:
  Dispatcher* notices_;
  std::vector<Event> pending_;
  Loss history_loss_;  // events
  Loss log_loss_;      // bytes
  bool log_failing_ = false;
};

}  // namespace history
