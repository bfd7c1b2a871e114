// The history of one board: the moments a person asks about later (when
// supervision started, when motion came and went, when the alarm sounded,
// when and why the board was lost, when the switch paused and resumed
// supervision), read from boardwatch's trace as it is written.
//
// Portable: no OS calls. The runner feeds the trace's bytes with the time it
// read them, says how the run ended and reads the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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
inline constexpr std::string_view kAddressUnusable = "address-unusable";
inline constexpr std::string_view kSwitchOff = "switch-off";
inline constexpr std::string_view kSwitchOn = "switch-on";
inline constexpr std::string_view kStopped = "stopped";
// The answers file went missing or wrong between runs: no run until it is
// right again. Said once for each such spell.
inline constexpr std::string_view kAnswersUnusable = "answers-unusable";
// The lines that say what a full disk cost; they carry no restart state.
inline constexpr std::string_view kLogGap = "log-gap";
inline constexpr std::string_view kHistoryGap = "history-gap";
// The lines that say what notices an outlet had to drop (see notices.h).
inline constexpr std::string_view kMqttGap = "mqtt-gap";
inline constexpr std::string_view kHookGap = "hook-gap";
// Notices that reached no outlet: the filter could not keep up.
inline constexpr std::string_view kNoticeGap = "notice-gap";

// A gap line's word: it says what was lost, and carries no restart state.
bool IsGapWord(std::string_view word);

// The longest connect line boardwatch writes: its prefix, an address answer
// of 65,536 bytes, the colon and a port answer of 255 bytes. Trace lines are
// held up to this many bytes for matching; a longer line is still copied
// whole to the log but matches no event.
inline constexpr std::size_t kMaxTraceLine = 14 + 65536 + 1 + 255;
// At most this many bytes of a trace text go into a quoted detail (last=,
// error=); the address of "start" is never cut.
inline constexpr std::size_t kMaxDetailText = 200;
// The longest line this filter writes: time stamp, the longest word, the
// connect line's address with every byte escaped to four, and a quoted
// detail likewise.
inline constexpr std::size_t kMaxHistoryLine =
    32 + kAddressUnusable.size() + 4 * kMaxTraceLine + 16 + 4 * kMaxDetailText;
// How much of the history file's end is read at start: the state file's line
// and the lines one write added after it, even with long addresses in both.
inline constexpr std::size_t kHistoryTailBytes = 4 * kMaxHistoryLine;

// A local wall-clock time and its offset from UTC.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int utc_offset_seconds = 0;  // east of UTC positive

  bool operator==(const LocalTime&) const = default;
};

struct Event {
  LocalTime time;         // when the trace line that made it was read
  std::string_view word;  // one of the words above
  std::string details;    // printable ASCII, may be empty

  bool operator==(const Event&) const = default;
};

// A count of things lost, and when the first of them was.
struct Loss {
  std::uint64_t count = 0;
  LocalTime since;

  void Add(std::uint64_t more, const LocalTime& at);
};

// The gap line for a loss, time-stamped now: "WORD UNIT=COUNT since=TIME".
Event GapEvent(std::string_view word, std::string_view unit, const Loss& loss,
               const LocalTime& now);

// The line for an answers file that cannot be used, time-stamped now:
// "answers-unusable file="PATH" reason="WHY"", both quoted and cut as the
// other quoted details are.
Event AnswersUnusableEvent(std::string_view file, std::string_view reason, const LocalTime& now);

// Beside HISTORY, the file that holds the restart state, and the temporary
// file it is replaced through.
inline constexpr std::string_view kStateSuffix = ".state";
inline constexpr std::string_view kTempSuffix = ".tmp";

// The line that carries the restart state: the last event line written to
// the history, gap lines never counting.
struct RestartState {
  std::string line;        // without its line end; empty when none
  std::string word;        // its event word
  std::string details;     // its details
  bool ends_open = false;  // the history ends inside a line: write a line end first
};

// The restart state from the state file's text (nothing when the file is
// missing) and the last bytes of the history file; from_file_start says those
// bytes are the whole file, so their first line is complete.
// - No usable state file (an install older than it): the history's last
//   event line.
// - The history holds the state file's line and event lines after it (the
//   filter was killed between writing the history and replacing the state
//   file): the last of those.
// - Otherwise the state file's line, whatever the history holds: it was
//   rotated or emptied.
RestartState ReadRestartState(std::optional<std::string_view> state_file,
                              std::string_view history_tail, bool from_file_start);

// How a run of the watched command ended.
struct RunEnd {
  // Its exit status, or 128 + n after signal n; on Windows its 32-bit exit
  // code, shown unsigned in the history.
  int status = 0;
  bool signalled = false;   // a signal ended it
  bool stop_asked = false;  // the filter passed it a stop signal
};

// Follows the trace of one run of boardwatch. Lines end with CR LF, as
// boardwatch writes them; a lone CR or LF is part of a line, so bytes a board
// sends (which boardwatch traces as received) cannot start a line of their
// own.
//
// Every run that writes anything writes "start" first, with the time of its
// connect line. Across runs (the service starts boardwatch again a second
// after each end) the restart state carries over:
// - after "switch-off" supervision is paused: a run that again finds the
//   switch off writes nothing; one that finds it on writes "start" and
//   "switch-on";
// - after "board-lost": a run that never gets an answer to its first switch
//   query and ends with the same details writes nothing (the board is still
//   lost); any other run writes "start" as a new start;
// - after "address-unusable": a run whose first send fails the same way
//   writes nothing;
// - after "answers-unusable" (written between runs, never by a run): every
//   run writes "start" again.
class TraceWatcher {
 public:
  // run_start: the time of "start" when no connect line comes.
  TraceWatcher(const RestartState& previous, const LocalTime& run_start);

  // Takes the next bytes of the trace, read at now, and appends the events
  // they complete.
  void Feed(std::string_view bytes, const LocalTime& now, std::vector<Event>* events);

  // The run is over and its trace has ended: whether end is the orderly
  // one (status 0 once the switch was reported off and the link released),
  // for which End appends nothing.
  bool EndsInOrder(const RunEnd& end);

  // The run is over and its trace has ended at now: appends the events of
  // its end.
  void End(const RunEnd& end, const LocalTime& now, std::vector<Event>* events);

 private:
  void TakeUnfinishedLine();
  void OnLine(std::string_view line, std::vector<Event>* events);
  void OnFirstError(std::string_view error, std::vector<Event>* events);
  void Announce(std::vector<Event>* events);
  void Add(std::string_view word, std::string details, std::vector<Event>* events) const;
  std::string EndDetails(int status) const;

  RestartState previous_;
  bool paused_;  // the restart state is switch-off

  std::string line_;  // the current line so far, at most kMaxTraceLine bytes and its CR
  bool line_cut_ = false;
  bool after_cr_ = false;
  std::string last_line_;  // the last non-empty line
  bool last_line_cut_ = false;
  LocalTime now_;  // when the bytes being fed were read

  LocalTime start_time_;    // the connect line's, or the run's start
  bool connected_ = false;  // the connect line came
  std::string address_;     // from the connect line, escaped
  bool error_seen_ = false;
  bool address_unusable_ = false;  // the first send failed for its address
  bool started_ = false;           // "start" is written
  bool announced_ = false;         // the run has found the switch on or off
  bool switch_off_seen_ = false;
  bool motion_ = false;
};

// ISO 8601 with the offset: "2026-12-12T21:05:09+01:00".
std::string TimeStamp(const LocalTime& time);

// One history line: time stamp, blank, event word, blank and details when
// there are any, then LF.
std::string HistoryLine(const Event& event);

}  // namespace history
