#include "report/board_history.h"

#include <algorithm>
#include <utility>

namespace report {
namespace {

// The longest line held: the longest the history writes, and a CR.
constexpr std::size_t kMaxLine = history::kMaxHistoryLine + 1;

}  // namespace

Window Window::Ending(const Stamp& now, int days) {
  const int kept_days = std::clamp(days, 1, kMaxDays);
  history::LocalTime midnight = ToLocalTime(now.utc, now.utc_offset_seconds);
  midnight.hour = midnight.minute = midnight.second = 0;
  return {ToUtc(midnight) - (kept_days - 1) * kDaySeconds, kept_days, now.utc,
          now.utc_offset_seconds};
}

UtcSeconds Window::End() const { return std::min(now, DayStart(days)); }

State Slot::Shown() const {
  const auto held = [this](State state) { return seconds[static_cast<std::size_t>(state)]; };
  if (held(State::kLost) > 0) return State::kLost;
  State longest = State::kUnwatched;
  for (const State state : {State::kPaused, State::kSupervised}) {
    if (held(state) >= held(longest)) longest = state;
  }
  return held(longest) > 0 ? longest : State::kUnwatched;
}

std::int64_t DayTally::SupervisedPermille() const {
  if (elapsed_seconds <= 0) return 0;
  return (supervised_seconds * 1000 + elapsed_seconds / 2) / elapsed_seconds;
}

BoardHistory::BoardHistory(std::string name, const Window& window)
    : name_(std::move(name)),
      window_(window),
      slots_(static_cast<std::size_t>(window.days) * kSlotsPerDay),
      since_(window.first_day) {}

void BoardHistory::BeginFile(std::string name) {
  files_.push_back({});
  files_.back().name = std::move(name);
  line_.clear();
  line_too_long_ = false;
}

void BoardHistory::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view part = bytes.substr(0, end);
    if (line_.size() + part.size() > kMaxLine) {
      line_too_long_ = true;
      line_.clear();
    } else if (!line_too_long_) {
      line_.append(part);
    }
    if (end == std::string_view::npos) return;
    TakeLine(line_);
    line_.clear();
    line_too_long_ = false;
    bytes.remove_prefix(end + 1);
  }
}

void BoardHistory::EndFile() {
  // A last line without its line end (the filter was cut off mid-write) is
  // judged like any other.
  if (!line_.empty() || line_too_long_) TakeLine(line_);
  line_.clear();
  line_too_long_ = false;
}

void BoardHistory::FailFile(std::string error) {
  EndFile();
  files_.back().error = std::move(error);
}

void BoardHistory::Finish() { HoldUntil(window_.End()); }

void BoardHistory::TakeLine(std::string_view line) {
  FileTally& file = files_.back();
  const std::size_t length = line.size() - (line.ends_with('\r') ? 1 : 0);
  const bool too_long = line_too_long_ || length > history::kMaxHistoryLine;
  const std::optional<HistoryLine> parsed = too_long ? std::nullopt : ParseHistoryLine(line);
  if (!parsed) {
    ++file.unreadable;
    return;
  }
  if (any_line_ && parsed->time.utc < last_time_) {
    ++file.out_of_order;
    return;
  }
  ++file.lines;
  any_line_ = true;
  last_time_ = parsed->time.utc;
  Apply(*parsed);
}

void BoardHistory::Apply(const HistoryLine& line) {
  const UtcSeconds at = line.time.utc;
  Slot* slot = SlotAt(at);
  const std::string_view word = line.word;
  if (word == history::kStart || word == history::kSwitchOn) {
    Enter(State::kSupervised, at);
  } else if (word == history::kSwitchOff) {
    Enter(State::kPaused, at);
  } else if (word == history::kStopped) {
    Enter(State::kUnwatched, at);
  } else if (word == history::kBoardLost || word == history::kAddressUnusable ||
             word == history::kAnswersUnusable) {
    Enter(State::kLost, at);
    if (slot) {
      ++slot->losses;
      KeepLoss(line);
    }
  } else if (word == history::kMotionSeen) {
    if (slot) ++slot->motions;
  } else if (word == history::kAlarmStarted) {
    if (slot) ++slot->alarms;
  } else if (history::IsGapWord(word)) {
    if (slot) ++slot->gaps;
  }
}

void BoardHistory::Enter(State state, UtcSeconds at) {
  HoldUntil(at);
  state_ = state;
}

void BoardHistory::HoldUntil(UtcSeconds until) {
  UtcSeconds from = std::max(since_, window_.first_day);
  const UtcSeconds to = std::min(until, window_.End());
  while (from < to) {
    const std::int64_t index = (from - window_.first_day) / kSlotSeconds;
    const UtcSeconds slot_end = window_.first_day + (index + 1) * kSlotSeconds;
    const UtcSeconds step_end = std::min(slot_end, to);
    slots_[static_cast<std::size_t>(index)].seconds[static_cast<std::size_t>(state_)] +=
        static_cast<std::int32_t>(step_end - from);
    from = step_end;
  }
  since_ = std::max(since_, until);
}

Slot* BoardHistory::SlotAt(UtcSeconds time) {
  if (time < window_.first_day || time >= window_.End()) return nullptr;
  return &slots_[static_cast<std::size_t>((time - window_.first_day) / kSlotSeconds)];
}

void BoardHistory::KeepLoss(const HistoryLine& line) {
  if (losses_.size() == kKeptLosses) losses_.erase(losses_.begin());
  LossNote note;
  note.time = line.time.utc;
  note.word = line.word;
  note.details = line.details.substr(0, kKeptDetails);
  note.details_cut = line.details.size() > kKeptDetails;
  losses_.push_back(std::move(note));
}

const Slot& BoardHistory::SlotOf(int day, int slot) const {
  return slots_[static_cast<std::size_t>(day) * kSlotsPerDay + slot];
}

std::vector<Span> BoardHistory::Spans(int day) const {
  std::vector<Span> spans;
  for (int slot = 0; slot < kSlotsPerDay; ++slot) {
    const State shown = SlotOf(day, slot).Shown();
    if (shown == State::kUnwatched) continue;
    if (!spans.empty() && spans.back().state == shown && spans.back().end_slot == slot) {
      spans.back().end_slot = slot + 1;
    } else {
      spans.push_back({shown, slot, slot + 1});
    }
  }
  return spans;
}

DayTally BoardHistory::Day(int day) const {
  DayTally tally;
  tally.elapsed_seconds =
      std::clamp<std::int64_t>(window_.End() - window_.DayStart(day), 0, kDaySeconds);
  for (int index = 0; index < kSlotsPerDay; ++index) {
    const Slot& slot = SlotOf(day, index);
    tally.supervised_seconds += slot.seconds[static_cast<std::size_t>(State::kSupervised)];
    tally.motions += slot.motions;
    tally.alarms += slot.alarms;
    tally.losses += slot.losses;
    tally.gaps += slot.gaps;
  }
  return tally;
}

}  // namespace report
