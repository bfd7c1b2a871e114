#include "history/events.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace history {
namespace {

// The trace lines that mark events, exactly as boardwatch writes them.
constexpr std::string_view kConnectPrefix = "  HR_Connect: ";
constexpr std::string_view kSwitchOnLine = "@isSwitchOn: returns 1";
constexpr std::string_view kSwitchOffLine = "@isSwitchOn: returns 0";
constexpr std::string_view kMotionLine = "@isMotionDetected: returns 1";
constexpr std::string_view kNoMotionLine = "@isMotionDetected: returns 0";
constexpr std::string_view kSoundLine = "  ok to play the sound";
// The orderly end's last line: the socket is released after the LED is off.
constexpr std::string_view kReleaseLine = "  HR_SocketClose: ";
// A failed socket call: "  HR_Error: CODE,TEXT".
constexpr std::string_view kErrorPrefix = "  HR_Error: ";
// The send's errors that name the address: no address (resolution gave
// none), an address that cannot be used (port 0), an unsupported family.
constexpr std::string_view kAddressErrors[] = {"10039", "10049", "10047"};

// Marks a text cut to kMaxDetailText bytes (or cut already in the trace).
constexpr std::string_view kCutMark = "...";

void AppendHex(unsigned char byte, std::string* out) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02x", byte);
  out->append(hex);
}

// Escapes text for a history line: backslash as "\\", a byte outside
// printable ASCII (and the blank too, unless quoted) as "\xNN", the quote as
// "\"" when quoted. The file stays plain ASCII, one event a line, and a
// board's bytes cannot drive the terminal of whoever reads it. A quoted text
// is cut to kMaxDetailText bytes; cut says it was cut already.
std::string Escape(std::string_view text, bool cut, bool quoted) {
  if (quoted && text.size() > kMaxDetailText) {
    text = text.substr(0, kMaxDetailText);
    cut = true;
  }
  std::string out;
  if (quoted) out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool blank_ok = quoted && byte == ' ';
    if (byte == '\\' || (quoted && byte == '"')) {
      out.push_back('\\');
      out.push_back(c);
    } else if ((byte > ' ' && byte < 0x7f) || blank_ok) {
      out.push_back(c);
    } else {
      AppendHex(byte, &out);
    }
  }
  if (quoted) out.push_back('"');
  if (cut) out.append(kCutMark);
  return out;
}

// "TIME WORD[ DETAILS]": nothing when the line has no word.
std::optional<RestartState> ParseLine(std::string_view line) {
  const std::size_t word_at = line.find(' ');
  if (word_at == std::string_view::npos) return std::nullopt;
  RestartState state;
  state.line = line;
  std::string_view rest = line.substr(word_at + 1);
  const std::size_t details_at = rest.find(' ');
  state.word = rest.substr(0, details_at);
  if (details_at != std::string_view::npos) state.details = rest.substr(details_at + 1);
  return state;
}

// The whole lines of a history's tail, oldest first.
std::vector<std::string_view> WholeLines(std::string_view tail, bool from_file_start) {
  std::vector<std::string_view> lines;
  const std::size_t end = tail.rfind('\n');
  if (end == std::string_view::npos) return lines;
  tail = tail.substr(0, end + 1);
  if (!from_file_start) {
    // The tail begins inside a line: not one this filter wrote.
    tail.remove_prefix(tail.find('\n') + 1);
  }
  while (!tail.empty()) {
    const std::size_t lf = tail.find('\n');
    lines.push_back(tail.substr(0, lf));
    tail.remove_prefix(lf + 1);
  }
  return lines;
}

// The state file holds one whole line.
std::optional<RestartState> StateFileLine(std::optional<std::string_view> text) {
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  const std::string_view line = text->substr(0, text->size() - 1);
  if (line.find('\n') != std::string_view::npos) return std::nullopt;
  return ParseLine(line);
}

}  // namespace

RestartState ReadRestartState(std::optional<std::string_view> state_file,
                              std::string_view history_tail, bool from_file_start) {
  const std::vector<std::string_view> lines = WholeLines(history_tail, from_file_start);
  const std::optional<RestartState> saved = StateFileLine(state_file);
  // The lines after the state file's line, all of them without one.
  std::size_t after = 0;
  if (saved) {
    after = lines.size();
    for (std::size_t i = lines.size(); i > 0; --i) {
      if (lines[i - 1] == saved->line) {
        after = i;
        break;
      }
    }
  }
  RestartState state = saved.value_or(RestartState{});
  for (std::size_t i = lines.size(); i > after; --i) {
    const std::optional<RestartState> line = ParseLine(lines[i - 1]);
    if (line && !IsGapWord(line->word)) {
      state = *line;
      break;
    }
  }
  // A line cut short (by a full disk, say) needs its end before the next.
  state.ends_open = !history_tail.empty() && history_tail.back() != '\n';
  return state;
}

TraceWatcher::TraceWatcher(const RestartState& previous, const LocalTime& run_start)
    : previous_(previous), paused_(previous.word == kSwitchOff), start_time_(run_start) {
  line_.reserve(kMaxTraceLine + 1);
}

void TraceWatcher::Feed(std::string_view bytes, const LocalTime& now, std::vector<Event>* events) {
  now_ = now;
  for (char c : bytes) {
    if (c == '\n' && after_cr_) {
      // Not cut: the CR is the line's last byte held. Cut: it was dropped.
      if (!line_cut_) line_.pop_back();
      OnLine(line_, events);
      line_.clear();
      line_cut_ = false;
      after_cr_ = false;
      continue;
    }
    // A line of kMaxTraceLine bytes and its CR are held.
    if (line_.size() <= kMaxTraceLine) {
      line_.push_back(c);
    } else {
      line_cut_ = true;
    }
    after_cr_ = c == '\r';
  }
}

void TraceWatcher::OnLine(std::string_view line, std::vector<Event>* events) {
  if (!line.empty()) {
    last_line_.assign(line);
    last_line_cut_ = line_cut_;
  }
  if (line_cut_) return;
  if (line.starts_with(kConnectPrefix) && !connected_) {
    connected_ = true;
    start_time_ = now_;
    line.remove_prefix(kConnectPrefix.size());
    address_ = Escape(line, false, false);
  } else if (line.starts_with(kErrorPrefix) && connected_ && !error_seen_) {
    error_seen_ = true;
    line.remove_prefix(kErrorPrefix.size());
    OnFirstError(line, events);
  } else if (line == kSwitchOnLine) {
    if (!announced_) {
      announced_ = true;
      Announce(events);
      if (paused_) Add(kSwitchOn, "", events);
    }
  } else if (line == kSwitchOffLine) {
    switch_off_seen_ = true;
    if (!announced_) {
      announced_ = true;
      // Paused and still off: a quiet run.
      if (paused_) return;
      Announce(events);
    }
    Add(kSwitchOff, "", events);
  } else if (line == kMotionLine) {
    if (!motion_) Add(kMotionSeen, "", events);
    motion_ = true;
  } else if (line == kNoMotionLine) {
    if (motion_) Add(kMotionCleared, "", events);
    motion_ = false;
  } else if (line == kSoundLine) {
    Add(kAlarmStarted, "", events);
  }
}

// The first send is the first switch query: an error naming the address
// means no run will reach the board until the answers change.
void TraceWatcher::OnFirstError(std::string_view error, std::vector<Event>* events) {
  const std::string_view code = error.substr(0, error.find(','));
  if (std::find(std::begin(kAddressErrors), std::end(kAddressErrors), code) ==
      std::end(kAddressErrors)) {
    return;
  }
  address_unusable_ = true;
  std::string details = address_ + " error=" + Escape(error, false, true);
  if (previous_.word == kAddressUnusable && previous_.details == details) return;
  Announce(events);
  Add(kAddressUnusable, std::move(details), events);
}

void TraceWatcher::Announce(std::vector<Event>* events) {
  if (started_) return;
  started_ = true;
  events->push_back({start_time_, kStart, address_});
}

void TraceWatcher::Add(std::string_view word, std::string details,
                       std::vector<Event>* events) const {
  events->push_back({now_, word, std::move(details)});
}

std::string TraceWatcher::EndDetails(int status) const {
  // Unsigned, as Windows shows its 32-bit statuses (3221225786 after
  // Ctrl-C); the same number elsewhere, where statuses are 0-255.
  return "status=" + std::to_string(static_cast<std::uint32_t>(status)) +
         " last=" + Escape(last_line_, last_line_cut_, true);
}

// A trace that ends inside a line: that part is its last line.
void TraceWatcher::TakeUnfinishedLine() {
  if (line_.empty()) return;
  std::string_view rest = line_;
  if (after_cr_ && !line_cut_) rest.remove_suffix(1);
  if (!rest.empty()) {
    last_line_.assign(rest);
    last_line_cut_ = line_cut_;
  }
  line_.clear();
}

bool TraceWatcher::EndsInOrder(const RunEnd& end) {
  TakeUnfinishedLine();
  return end.status == 0 && !end.signalled && switch_off_seen_ && !last_line_cut_ &&
         last_line_ == kReleaseLine;
}

void TraceWatcher::End(const RunEnd& end, const LocalTime& now, std::vector<Event>* events) {
  now_ = now;
  if (EndsInOrder(end)) return;
  const std::string details = EndDetails(end.status);
  if (end.signalled || end.stop_asked) {
    Announce(events);
    Add(kStopped, details, events);
    return;
  }
  // Its own event said why: the board was never reachable.
  if (address_unusable_) return;
  if (!started_) {
    const bool still_lost =
        !announced_ && previous_.word == kBoardLost && previous_.details == details;
    if (still_lost) return;
    Announce(events);
  }
  Add(kBoardLost, details, events);
}

bool IsGapWord(std::string_view word) {
  return word == kLogGap || word == kHistoryGap || word == kMqttGap || word == kHookGap ||
         word == kNoticeGap;
}

void Loss::Add(std::uint64_t more, const LocalTime& at) {
  if (more == 0) return;
  if (count == 0) since = at;
  count += more;
}

Event GapEvent(std::string_view word, std::string_view unit, const Loss& loss,
               const LocalTime& now) {
  return {now, word,
          std::string(unit) + "=" + std::to_string(loss.count) + " since=" + TimeStamp(loss.since)};
}

Event AnswersUnusableEvent(std::string_view file, std::string_view reason, const LocalTime& now) {
  return {now, kAnswersUnusable,
          "file=" + Escape(file, false, true) + " reason=" + Escape(reason, false, true)};
}

std::string TimeStamp(const LocalTime& time) {
  const int offset_minutes = std::abs(time.utc_offset_seconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", time.year,
                time.month, time.day, time.hour, time.minute, time.second,
                time.utc_offset_seconds < 0 ? '-' : '+', offset_minutes / 60, offset_minutes % 60);
  return text;
}

std::string HistoryLine(const Event& event) {
  std::string line = TimeStamp(event.time);
  line.push_back(' ');
  line.append(event.word);
  if (!event.details.empty()) line.append(" ").append(event.details);
  line.push_back('\n');
  return line;
}

}  // namespace history
