// What a board's history says about the last days: how long the board was
// supervised, paused or lost, and when motion, alarms and gaps came, tallied
// in five-minute slots of each day. Fed the history files' bytes, oldest
// file first; holds a bounded amount whatever the files' size.
// Portable: no OS calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/history_line.h"

namespace report {

inline constexpr int kSlotSeconds = 5 * 60;
inline constexpr int kSlotsPerDay = kDaySeconds / kSlotSeconds;
inline constexpr int kMaxDays = 366;
// Of the losses in the window, the latest this many are kept with their details.
inline constexpr std::size_t kKeptLosses = 10;
// At most this many bytes of a loss's details are kept.
inline constexpr std::size_t kKeptDetails = history::kMaxDetailText;

// The days a report covers: whole calendar days at one UTC offset, the last
// of them the day of now, which counts up to now.
struct Window {
  UtcSeconds first_day = 0;  // the first day's midnight
  int days = 0;
  UtcSeconds now = 0;
  int utc_offset_seconds = 0;

  // The days (1 to kMaxDays) up to now, at now's offset.
  static Window Ending(const Stamp& now, int days);
  UtcSeconds DayStart(int day) const { return first_day + day * kDaySeconds; }
  // The part of the window already past: first_day up to now.
  UtcSeconds End() const;
};

enum class State : std::uint8_t {
  kUnwatched,   // no history yet, or boardwatch-history was stopped
  kSupervised,  // from start or switch-on
  kPaused,      // from switch-off
  kLost,        // from board-lost, address-unusable or answers-unusable until the next start
};
inline constexpr std::size_t kStateCount = 4;

struct Slot {
  std::array<std::int32_t, kStateCount> seconds{};  // how long each state held
  std::uint64_t motions = 0;
  std::uint64_t alarms = 0;
  std::uint64_t losses = 0;
  std::uint64_t gaps = 0;  // gap lines: what the filter or an outlet had to drop

  // The state the slot is shown in: lost when the board was lost in it at
  // all (a loss must never vanish between its neighbours), otherwise the
  // state that held it longest.
  State Shown() const;
};

// A run of slots of one day shown in one state.
struct Span {
  State state = State::kUnwatched;
  int first_slot = 0;
  int end_slot = 0;  // one past the last

  bool operator==(const Span&) const = default;
};

struct DayTally {
  std::int64_t supervised_seconds = 0;
  std::int64_t elapsed_seconds = 0;  // the day's length, or up to now for today
  std::uint64_t motions = 0;
  std::uint64_t alarms = 0;
  std::uint64_t losses = 0;
  std::uint64_t gaps = 0;

  // The supervised share of the elapsed part, in tenths of a percent, rounded.
  std::int64_t SupervisedPermille() const;
};

// What one file gave.
struct FileTally {
  std::string name;
  std::uint64_t lines = 0;         // history lines taken
  std::uint64_t unreadable = 0;    // not history lines, or longer than any the history writes
  std::uint64_t out_of_order = 0;  // earlier than the line before them, so left out
  std::string error;               // why the file could not be read (wholly or to its end)
};

struct LossNote {
  UtcSeconds time = 0;
  std::string word;
  std::string details;  // at most kKeptDetails bytes
  bool details_cut = false;
};

class BoardHistory {
 public:
  BoardHistory(std::string name, const Window& window);

  // The next file's bytes, oldest file first: BeginFile, Feed as often as
  // needed, then EndFile (or FailFile, after what was fed).
  void BeginFile(std::string name);
  void Feed(std::string_view bytes);
  void EndFile();
  void FailFile(std::string error);
  // After the last file: the last state holds until now.
  void Finish();

  const std::string& name() const { return name_; }
  const Window& window() const { return window_; }
  const std::vector<FileTally>& files() const { return files_; }
  // The latest losses in the window, oldest first.
  const std::vector<LossNote>& losses() const { return losses_; }
  const Slot& SlotOf(int day, int slot) const;
  // The day's runs of slots shown as supervised, paused or lost, in order.
  std::vector<Span> Spans(int day) const;
  DayTally Day(int day) const;

 private:
  void TakeLine(std::string_view line);
  void Apply(const HistoryLine& line);
  void Enter(State state, UtcSeconds at);
  // Credits the current state with the time from since_ to until.
  void HoldUntil(UtcSeconds until);
  // The slot holding the moment; null outside the window.
  Slot* SlotAt(UtcSeconds time);
  void KeepLoss(const HistoryLine& line);

  std::string name_;
  Window window_;
  std::vector<Slot> slots_;
  std::vector<FileTally> files_;
  std::vector<LossNote> losses_;

  std::string line_;  // the current line so far, at most history::kMaxHistoryLine bytes and a CR
  bool line_too_long_ = false;
  State state_ = State::kUnwatched;
  UtcSeconds since_ = 0;      // when state_ began, or the window's start
  UtcSeconds last_time_ = 0;  // the time of the last line taken
  bool any_line_ = false;
};

}  // namespace report
