// The history of one board: the moments a person asks about later (when
// supervision started, when motion came and went, when the alarm sounded,
// when and why the board was lost, when the switch paused and resumed
// supervision), read from boardwatch's trace as it is written.
//
// Portable: no OS calls. The runner feeds the trace's bytes, says how the run
// ended and supplies the clock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace history {

// The event words, one token each, as the history file shows them.
inline constexpr std::string_view kStart = "start";
inline constexpr std::string_view kMotionSeen = "motion-seen";
inline constexpr std::string_view kMotionCleared = "motion-cleared";
inline constexpr std::string_view kAlarmStarted = "alarm-started";
inline constexpr std::string_view kBoardLost = "board-lost";
inline constexpr std::string_view kSwitchOff = "switch-off";
inline constexpr std::string_view kSwitchOn = "switch-on";
inline constexpr std::string_view kStopped = "stopped";

// Trace lines are held up to this many bytes for matching; a longer line is
// still copied whole to the log but matches no event.
inline constexpr std::size_t kMaxTraceLine = 4096;
// At most this many bytes of a trace text go into an event's details.
inline constexpr std::size_t kMaxDetailText = 200;
// How much of an existing history file's end is read to find its last line;
// longer than any line this filter writes.
inline constexpr std::size_t kHistoryTailBytes = 4096;

struct Event {
  std::string_view word;  // one of the words above
  std::string details;    // printable ASCII, may be empty

  bool operator==(const Event&) const = default;
};

// What the end of an existing history file tells the next run.
struct HistoryTail {
  std::string word;        // the last line's event word; empty when none
  std::string details;     // that line's details
  bool ends_open = false;  // the file ends inside a line: write a line end first
};

// Reads the last bytes of a history file. from_file_start says the bytes are
// the whole file, so their first line is complete.
HistoryTail ReadHistoryTail(std::string_view tail, bool from_file_start);

// How a run of the watched command ended.
struct RunEnd {
  int status = 0;           // its exit status, or 128 + n after signal n
  bool signalled = false;   // a signal ended it
  bool stop_asked = false;  // the filter passed it a stop signal
};

// Follows the trace of one run of boardwatch. Lines end with CR LF, as
// boardwatch writes them; a lone CR or LF is part of a line, so bytes a board
// sends (which boardwatch traces as received) cannot start a line of their
// own.
//
// Across runs (the service starts boardwatch again a second after each end)
// the last line of the history file carries the state:
// - after "switch-off" supervision is paused: a run that again finds the
//   switch off writes nothing; one that finds it on writes "start" and
//   "switch-on";
// - after "board-lost": a run that never gets an answer to its first switch
//   query and ends with the same details writes nothing (the board is still
//   lost); any other run writes "start" as a new start.
class TraceWatcher {
 public:
  explicit TraceWatcher(const HistoryTail& previous);

  // Takes the next bytes of the trace and appends the events they complete.
  void Feed(std::string_view bytes, std::vector<Event>* events);

  // The run is over and its trace has ended: appends the events of its end.
  void End(const RunEnd& end, std::vector<Event>* events);

 private:
  void OnLine(std::string_view line, std::vector<Event>* events);
  void Announce(std::vector<Event>* events);
  std::string EndDetails(int status) const;

  HistoryTail previous_;
  bool paused_;  // the history's last word is switch-off

  std::string line_;  // the current line so far, at most kMaxTraceLine bytes
  bool line_cut_ = false;
  bool after_cr_ = false;
  std::string last_line_;  // the last non-empty line
  bool last_line_cut_ = false;

  std::string address_;     // from the connect line, escaped
  bool announced_ = false;  // the run has found the switch on or off
  bool switch_off_seen_ = false;
  bool motion_ = false;
};

// A local wall-clock time and its offset from UTC.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utc_offset_seconds = 0;  // east of UTC positive
};

// ISO 8601 with the offset: "2026-12-12T21:05:09+01:00".
std::string TimeStamp(const LocalTime& time);

// One history line: time stamp, blank, event word, blank and details when
// there are any, then LF.
std::string HistoryLine(const LocalTime& time, const Event& event);

}  // namespace history
